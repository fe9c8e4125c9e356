#include "platform/whole_file.h"

#include <algorithm>

#include "platform/waits.h"

namespace updater {

Deadline::Deadline(FileSystem& F, Nanoseconds Bound) : Files(F), End(F.SteadyClock() + Bound) {}

bool Deadline::Pause(Nanoseconds Length) {
  if (Files.SteadyClock() + Length > End) return false;
  Files.Pause(Length);
  return true;
}

bool Deadline::PauseWithin(Nanoseconds Length) {
  const Nanoseconds Remaining = Left();
  if (Remaining <= Nanoseconds::zero()) return false;
  Files.Pause(std::min(Length, Remaining));
  return true;
}

Nanoseconds Deadline::Left() { return std::max(End - Files.SteadyClock(), Nanoseconds::zero()); }

Outcome Deadline::Patiently(const std::function<Outcome()>& Try) {
  for (;;) {
    const Outcome Answer = Try();
    if (Answer != Outcome::Busy || !Pause(Retry)) return Answer;
  }
}

FolderLock::FolderLock(FileSystem& F, Deadline& Wait, const NativeString& Folder)
    : Files(F), Taken(Wait.Patiently([&] { return F.LockFolder(Folder); })) {}

FolderLock::~FolderLock() {
  if (Taken == Outcome::Done) Files.UnlockFolder();
}

Outcome ReplaceWhole(FileSystem& Files, Deadline& Wait, const NativeString& File,
                     const FileFacts* Like, const std::function<bool()>& Fill) {
  if (!Files.CreateTemporary(File, Like)) return Outcome::Failed;
  const Outcome Placed = Fill() && Files.FlushTemporary()
                             ? Wait.Patiently([&] { return Files.ReplaceWithTemporary(File); })
                             : Outcome::Failed;
  if (Placed != Outcome::Done) {
    Files.DropTemporary();
    return Placed == Outcome::Busy ? Outcome::Busy : Outcome::Failed;
  }
  Files.FlushFolder(FolderOf(File));
  return Outcome::Done;
}

}  // namespace updater
