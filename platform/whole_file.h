// Giving a file new contents whole or not at all, and the waiting and
// locking around it: the policy the recovery copy and the settings write
// share, written once over the primitives of file_system.h.
#pragma once

#include <functional>

#include "platform/file_system.h"

namespace updater {

// One bound on all the waiting of one operation: for another program's hold
// on a file, for another run of ours, for a file to be left alone.
class Deadline {
 public:
  Deadline(FileSystem& Files, Nanoseconds Bound);
  // Pauses for Length; false, without pausing, when that would pass the bound.
  bool Pause(Nanoseconds Length);
  // Pauses for Length, or for what is left of the bound where that is less;
  // false, without pausing, once the bound has passed.
  bool PauseWithin(Nanoseconds Length);
  // The time left before the bound; zero once it has passed.
  Nanoseconds Left();
  // Makes Try again, a moment later, for as long as it answers Busy and the
  // bound allows; answers its last answer.
  Outcome Patiently(const std::function<Outcome()>& Try);

 private:
  FileSystem& Files;
  Nanoseconds End;
};

// Our own runs' lock on a folder while the object lives, waited for within
// the deadline, so that our file operations there never interleave with
// another run's. Busy when another run kept it past the bound; where the
// system has no such lock, our runs go on without it. One folder at a time.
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
// that file's attributes. Busy where another process held File so that it
// could not be replaced for all the wait; Failed on any other failure; in
// both, the temporary is removed and File is as it was. The caller holds the
// folder's lock.
Outcome ReplaceWhole(FileSystem& Files, Deadline& Wait, const NativeString& File,
                     const FileFacts* Like, const std::function<bool()>& Fill);

}  // namespace updater
