// The operations the steps and the settings write make of the file
// primitives, written once over file_system.h for every system: waiting
// within a bound, holding a folder against our own other runs, giving a file
// new contents whole or not at all, and the recovery copy.
#pragma once

#include <functional>
#include <memory>

#include "platform/file_system.h"
#include "platform/waits.h"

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
  // Opens as Open does (an open or a lock), again a moment later for as long
  // as the answer is Busy and the bound allows; answers its last answer.
  template <typename Open>
  auto PatientlyOpen(const Open& Try) {
    for (;;) {
      auto Answer = Try();
      if (Answer.Result != Outcome::Busy || !Pause(Retry)) return Answer;
    }
  }

 private:
  FileSystem& Files;
  Nanoseconds End;
};

// Our own runs' lock on a folder while the object lives, waited for within
// the deadline, so that our file operations there never interleave with
// another run's. Busy when another run kept it past the bound; where the
// system has no such lock, our runs go on without it.
class FolderLock {
 public:
  FolderLock(FileSystem& Files, Deadline& Wait, const NativeString& Folder);
  bool Busy() const { return Taken == Outcome::Busy; }

 private:
  Outcome Taken;
  std::unique_ptr<FolderHold> Held;
};

// Keeps our own other runs out of the install folder while the lock lives:
// they wait for it (up to InstallFolderBound), so that their file operations
// there and ours never interleave. Where another run kept it past the bound,
// the caller goes on as it would alone.
std::unique_ptr<FolderLock> HoldInstallFolder(FileSystem& Files, const NativeString& Folder);

// Gives File new contents whole or not at all: Fill writes them into New, a
// temporary made to take File's place (none: Failed), which is flushed and
// only then put in File's place in one step; the folder is flushed after.
// Busy where another process held File so that it could not be replaced for
// all the wait; Refused where no rename may take File's name at all (a file
// mounted over it); Failed on any other failure; in all three, the temporary
// is removed and File is as it was. The caller holds the folder's lock.
Outcome ReplaceWhole(FileSystem& Files, Deadline& Wait, const NativeString& File,
                     std::unique_ptr<Temporary> New, const std::function<bool(Temporary&)>& Fill);

// Copies From to To, replacing an existing To, through a temporary beside
// To, so To is either untouched or whole, with From's attributes. The
// caller holds To's folder. False on failure.
bool CopyFileTo(FileSystem& Files, const NativeString& From, const NativeString& To);

}  // namespace updater
