// The system's own strings, and the few things the run does with paths.
//
// Paths travel as the system's own strings: bytes on POSIX, UTF-16 on
// Windows. Header-only, for both systems.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;

inline constexpr NativeChar PathDelimiter = std::filesystem::path::preferred_separator;

// Widens a plain ASCII literal (file, section and key names) to a system string.
inline NativeString Native(std::string_view Ascii) {
  return NativeString(Ascii.begin(), Ascii.end());
}

// The system string as UTF-8 (bytes pass through unchanged on POSIX).
std::string ToUtf8(const NativeString& Text);

// The prefix of Path up to and including its last path delimiter; on Windows
// a drive's colon counts as one ("C:updater.exe" gives "C:").
inline NativeString ExtractFilePath(const NativeString& Path) {
  for (size_t I = Path.size(); I > 0; --I) {
    const NativeChar C = Path[I - 1];
    if (C == PathDelimiter || (PathDelimiter == '\\' && C == ':')) return Path.substr(0, I);
  }
  return NativeString();
}

// The folder Path lies in, without a trailing delimiter but for a root
// ("/", "C:\"); "." when Path names no folder.
inline NativeString FolderOf(const NativeString& Path) {
  NativeString Folder = ExtractFilePath(Path);
  if (Folder.empty()) return NativeString(1, '.');
  const bool Root = Folder.size() == 1 || Folder[Folder.size() - 2] == ':';
  if (!Root && Folder.back() == PathDelimiter) Folder.pop_back();
  return Folder;
}

// The path with a delimiter appended unless it already ends in one; "" gives the delimiter alone.
inline NativeString IncludeTrailingPathDelimiter(const NativeString& Path) {
  if (!Path.empty() && Path.back() == PathDelimiter) return Path;
  return Path + PathDelimiter;
}

}  // namespace updater
