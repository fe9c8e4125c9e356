// The one seam between the updater and the operating system.
//
// Exactly one implementation is linked into a program: platform_posix.cpp or
// platform_win32.cpp. Paths travel as the system's own strings (bytes on POSIX,
// UTF-16 on Windows); user-facing text travels as UTF-8.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;

inline constexpr NativeChar PathDelimiter = std::filesystem::path::preferred_separator;

// Widens a plain ASCII literal (file, section and key names) to a system string.
inline NativeString Native(std::string_view Ascii) {
  return NativeString(Ascii.begin(), Ascii.end());
}

// The temporary a file is written to before it is renamed into place.
inline NativeString TemporaryFor(const NativeString& Path) { return Path + Native(".partial"); }

// The system string as UTF-8 (bytes pass through unchanged on POSIX).
std::string ToUtf8(const NativeString& Text);

// The one failure that travels as an exception: the settings file could not be
// written. Its text is "Unable to write to <full path>".
class SettingsWriteError : public std::runtime_error {
 public:
  explicit SettingsWriteError(const NativeString& Path)
      : std::runtime_error("Unable to write to " + ToUtf8(Path)),
        Text(Native("Unable to write to ") + Path) {}
  const NativeString& NativeText() const { return Text; }

 private:
  NativeString Text;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Full path of the running executable; empty if the system cannot tell.
  virtual NativeString ExecutablePath() = 0;

  // The command-line arguments after the program name.
  virtual std::vector<NativeString> Arguments() = 0;

  // True when Path names an existing file that is not a folder (nor, on
  // POSIX, a FIFO, socket or device), links followed; false for anything
  // missing or that cannot be examined.
  virtual bool FileExists(const NativeString& Path) = 0;

  // Copies From to To, replacing an existing To. Writes through a temporary
  // beside To, so To is either untouched or whole. False on failure.
  virtual bool CopyFileTo(const NativeString& From, const NativeString& To) = 0;

  // Renames From to To; never replaces an existing To. False on failure.
  virtual bool RenameFile(const NativeString& From, const NativeString& To) = 0;

  // Deletes the file at Path. True only if it was deleted.
  virtual bool DeleteFileAt(const NativeString& Path) = 0;

  // True when A and B name one and the same existing file, links followed
  // (two names of it, or a link and what it leads to); false otherwise and
  // when either cannot be examined.
  virtual bool SameFile(const NativeString& A, const NativeString& B) = 0;

  // Keeps our own other runs out of Folder while it is held: they wait for
  // it (within a bound), so that their file operations there and ours never
  // interleave. False when another run kept it past the bound; the caller
  // then goes on as it would alone. Holds nest; ReleaseFolder lets go of the
  // latest.
  virtual bool HoldFolder(const NativeString& Folder) = 0;
  virtual void ReleaseFolder() = 0;

  // Puts the bytes of the file at Path on the disk, as far as we may (a file
  // we may not open for it is left as it is).
  virtual void FlushFile(const NativeString& Path) = 0;

  // Makes the renames and deletions made so far in Folder survive a power
  // cut; does nothing where the system already wrote each of them through.
  virtual void FlushFolder(const NativeString& Folder) = 0;

  // The user's Documents folder, without a trailing delimiter; empty when the
  // system cannot give it.
  virtual NativeString DocumentsFolder() = 0;

  // Sets Key in Section of the INI file at Path to Value, creating the file or
  // the section as needed but never the folder. Throws SettingsWriteError.
  virtual void WriteIniString(const NativeString& Path, const NativeString& Section,
                              const NativeString& Key, const NativeString& Value) = 0;

  // Asks the system to start File with Directory as its working folder; does not
  // wait and does not report the outcome.
  virtual void OpenFile(const NativeString& File, const NativeString& Directory) = 0;

  // Shows a modal notice with the program's title; returns when it is closed.
  virtual void ShowNotice(std::string_view Utf8Text) = 0;

  // The system's report of an error nobody handled; the caller then exits with 1.
  virtual void ReportUnhandledError(const std::exception& Error) = 0;
};

// A folder held while the object lives (see Platform::HoldFolder).
class FolderHold {
 public:
  FolderHold(Platform& P, const NativeString& Folder) : Owner(P), Held(P.HoldFolder(Folder)) {}
  ~FolderHold() {
    if (Held) Owner.ReleaseFolder();
  }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  Platform& Owner;
  bool Held;
};

}  // namespace updater
