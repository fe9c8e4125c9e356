// The one seam between the updater and the operating system.
//
// Exactly one implementation is linked into a program: platform_posix.cpp or
// platform_win32.cpp, each with the file primitives of its system
// (file_system_*.cpp). The file operations the steps call are written once,
// in platform.cpp, over those primitives. Paths travel as the system's own
// strings (paths.h); user-facing text travels as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/whole_file.h"
#include "settings/settings_write.h"

namespace updater {

class Platform {
 public:
  virtual ~Platform() = default;

  // --- The system's services, one implementation per system ---

  // Full path of the running executable; empty if the system cannot tell.
  virtual NativeString ExecutablePath() = 0;

  // The command-line arguments after the program name.
  virtual std::vector<NativeString> Arguments() = 0;

  // The user's Documents folder, without a trailing delimiter; empty when the
  // system cannot give it.
  virtual NativeString DocumentsFolder() = 0;

  // Asks the system to start File with Directory as its working folder; does not
  // wait. A start that fails is the system's to tell of (on Windows the shell
  // shows its own box; on Linux, where we are that shell, a line on standard
  // error); the run goes on as if it had been made.
  virtual void OpenFile(const NativeString& File, const NativeString& Directory) = 0;

  // Shows a modal notice with the program's title; returns when it is closed.
  virtual void ShowNotice(std::string_view Utf8Text) = 0;

  // The system's report of an error nobody handled; the caller then exits with 1.
  virtual void ReportUnhandledError(const std::exception& Error) = 0;

  // The file primitives of this system.
  virtual FileSystem& Files() = 0;

  // --- Files, the same on every system (platform.cpp). Virtual only so
  // that a test can make one fail or end the process before it. ---

  // See FileSystem::FileExists.
  virtual bool FileExists(const NativeString& Path);

  // Copies From to To, replacing an existing To, through a temporary beside
  // To, so To is either untouched or whole, with From's attributes. The
  // caller holds To's folder. False on failure.
  virtual bool CopyFileTo(const NativeString& From, const NativeString& To);

  // See FileSystem::RenameFile: never replaces an existing To.
  virtual bool RenameFile(const NativeString& From, const NativeString& To);

  // See FileSystem::DeleteFileAt. True only if it was deleted.
  virtual bool DeleteFileAt(const NativeString& Path);

  // See FileSystem::RemoveLeftovers. The caller holds Path's folder.
  virtual void RemoveLeftovers(const NativeString& Path);

  // See FileSystem::SameFile.
  virtual bool SameFile(const NativeString& A, const NativeString& B);

  // See FileSystem::FlushFile and FlushFolder.
  virtual void FlushFile(const NativeString& Path);
  virtual void FlushFolder(const NativeString& Folder);

  // Keeps our own other runs out of Folder while the lock lives: they wait
  // for it (up to InstallFolderBound), so that their file operations there
  // and ours never interleave. Where another run kept it past the bound, the
  // caller goes on as it would alone.
  virtual FolderLock HoldFolder(const NativeString& Folder);

  // Sets Key in Section of the INI file at Path to Value, creating the file or
  // the section as needed but never the folder (see settings/settings_write.h).
  // Throws SettingsWriteError.
  virtual void WriteIniString(const NativeString& Path, const NativeString& Section,
                              const NativeString& Key, const NativeString& Value);
};

}  // namespace updater
