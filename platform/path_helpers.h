// The small string helpers the run is built on: the folder of a path, a
// trailing delimiter, the program's title and the command line's arguments.
// Header-only, for both systems' strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace updater {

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

// The program's title, as notices show it: the executable's file name up to
// its first dot, every character after the first in lower case
// ("C:\x\UPDATER.EXE" gives "Updater").
template <typename Lower>
NativeString AppTitle(const NativeString& ExecutablePath, Lower ToLower) {
  NativeString Name = ExecutablePath.substr(ExecutablePath.rfind(PathDelimiter) + 1);
  Name = Name.substr(0, Name.find('.'));
  for (size_t I = 1; I < Name.size(); ++I) Name[I] = ToLower(Name[I]);
  return Name;
}

// The arguments of a Windows command line after the program name, split the
// way the programs of this family always have: blanks and control characters
// separate arguments, a double-quoted stretch keeps them, the quotes
// themselves are dropped, and a backslash is an ordinary character.
template <typename Char>
std::vector<std::basic_string<Char>> SplitCommandLine(std::basic_string_view<Char> CommandLine) {
  std::vector<std::basic_string<Char>> Arguments;
  size_t I = 0;
  const auto Separates = [](Char C) { return C > 0 && static_cast<unsigned>(C) <= ' '; };
  for (bool ProgramName = true;; ProgramName = false) {
    while (I < CommandLine.size() && Separates(CommandLine[I])) ++I;
    if (I >= CommandLine.size() || CommandLine[I] == 0) break;
    std::basic_string<Char> Argument;
    for (bool Quoted = false; I < CommandLine.size() && CommandLine[I] != 0; ++I) {
      const Char C = CommandLine[I];
      if (C == '"') {
        Quoted = !Quoted;
      } else if (Quoted || !Separates(C)) {
        Argument += C;
      } else {
        break;
      }
    }
    if (!ProgramName) Arguments.push_back(std::move(Argument));
  }
  return Arguments;
}

}  // namespace updater
