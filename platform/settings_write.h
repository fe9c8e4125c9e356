// Writing a file so that it survives, and setting one key of the settings
// file that way: one algorithm for both systems, over the primitives of
// file_system.h.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/file_system.h"
#include "platform/ini_edit.h"

namespace updater {

// One bound on all the waiting of one write: for another program's hold on
// the file, for another run of ours, for the file to be left alone.
class Deadline {
 public:
  // The settings write's bound, 3 seconds; Nanoseconds for another.
  explicit Deadline(FileSystem& Files, int64_t Nanoseconds = 3'000'000'000);
  // Pauses for Length; false, without pausing, when that would pass the bound.
  bool Pause(int64_t Length);
  // Makes Try again, a moment later, for as long as it answers Busy and the
  // bound allows; answers its last answer.
  Outcome Patiently(const std::function<Outcome()>& Try);

 private:
  FileSystem& Files;
  int64_t End;
};

// Our own runs' lock on a folder while the object lives, waited for within
// the deadline. Busy when another run kept it past the bound. Where the
// system has no such lock, our runs go on without it.
class FolderLock {
 public:
  FolderLock(FileSystem& Files, Deadline& Wait, const NativeString& Folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Busy() const { return Taken == Outcome::Busy; }

 private:
  FileSystem& Files;
  Outcome Taken;
};

// Gives File new contents whole or not at all: Fill writes them into a
// temporary beside File, which is flushed and only then put in File's place
// in one step; the folder is flushed after. With Like, the new file keeps
// that file's attributes. False on any failure, with the temporary removed
// and File as it was. The caller holds the folder's lock.
bool ReplaceWhole(FileSystem& Files, Deadline& Wait, const NativeString& File,
                  const FileFacts* Like, const std::function<bool()>& Fill);

// Takes our own runs' lock on an install folder, waiting up to 30 seconds
// for another run that holds it (its copies may be of large programs). False
// when it could not be had; the caller then goes on as it would alone.
bool HoldInstallFolder(FileSystem& Files, const NativeString& Folder);

// Sets Key in Section of the INI file at Path to Value (all ASCII), as the
// system's profile writer would, but never in place: read once, edited as
// text (Ansi: how a file without a byte-order mark is read), written whole
// and put in place in one step. Creates the file or the section, never the
// folder. A link at Path is written through. Throws SettingsWriteError.
void WriteIniKey(FileSystem& Files, const NativeString& Path, std::string_view Section,
                 std::string_view Key, std::string_view Value, const AnsiCodePage& Ansi);

}  // namespace updater
