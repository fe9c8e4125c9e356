/*
 * Builds the bounded waits, the folder lock and the whole-file replacement over FileSystem's
 * primitives. A Deadline fixes its end once, from the steady clock, so every wait made through it
 * shares one bound. CopyFileTo chains these steps: it opens the source and reads its facts, makes
 * a temporary beside To with those facts, and copies Size bytes into it. Only then does it replace
 * To, retrying within CopyBound.
 */
#include "platform/whole_file.h"

#include <algorithm>

namespace updater {

Deadline::Deadline(FileSystem& F, Nanoseconds Bound) : Files(F), End(F.SteadyClock() + Bound) {}

bool Deadline::Pause(Nanoseconds Length) {
  // Pause refuses a pause that would end past End, while PauseWithin shortens it. With 15 ms left,
  // Pause(20 ms) answers false, and PauseWithin(20 ms) pauses 15 ms.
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
    // Any answer but Busy returns at once. A Busy answer is returned only when another Retry pause
    // would pass the bound.
    if (Answer != Outcome::Busy || !Pause(Retry)) return Answer;
  }
}

FolderLock::FolderLock(FileSystem& Files, Deadline& Wait, const NativeString& Folder) {
  Opened<FolderHold> Lock = Wait.PatientlyOpen([&] { return Files.LockFolder(Folder); });
  Taken = Lock.Result;
  Held = std::move(Lock.Object);
}

std::unique_ptr<FolderLock> HoldInstallFolder(FileSystem& Files, const NativeString& Folder) {
  Deadline Wait(Files, InstallFolderBound);
  return std::make_unique<FolderLock>(Files, Wait, Folder);
}

Outcome ReplaceWhole(FileSystem& Files, Deadline& Wait, const NativeString& File,
                     std::unique_ptr<Temporary> New, const std::function<bool(Temporary&)>& Fill) {
  if (New == nullptr) return Outcome::Failed;
  const Outcome Placed = Fill(*New) && New->Flush()
                             ? Wait.Patiently([&] { return New->Replace(File); })
                             : Outcome::Failed;
  if (Placed != Outcome::Done)
    return Placed == Outcome::Busy || Placed == Outcome::Refused ? Placed : Outcome::Failed;
  // The folder is flushed only after the rename, so the entry under File's name is the one made
  // durable.
  Files.FlushFolder(FolderOf(File));
  return Outcome::Done;
}

bool CopyFileTo(FileSystem& Files, const NativeString& From, const NativeString& To) {
  Opened<ReadingFile> Source = Files.OpenForReading(From, false);
  FileFacts Like;
  // Opening the source is not retried; a Busy or failed open, or unreadable facts, answers false
  // before any wait starts.
  if (Source.Result != Outcome::Done || !Source.Object->Facts(Like)) return false;
  Deadline Wait(Files, CopyBound);
  // A null temporary from CreateTemporary becomes Failed inside ReplaceWhole, and so false.
  return ReplaceWhole(Files, Wait, To, Files.CreateTemporary(To, &Like), [&](Temporary& New) {
           return New.CopyFrom(*Source.Object, Like.Size);
         }) == Outcome::Done;
}

}  // namespace updater
