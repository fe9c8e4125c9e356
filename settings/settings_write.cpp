#include "settings/settings_write.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/whole_file.h"
#include "settings/ini_edit.h"
#include "settings/settings_waits.h"

namespace updater {
namespace {

// What one read of the file gave.
struct Snapshot {
  std::unique_ptr<Contents> Read;  // what Bytes lie in
  bool Exists = false;
  std::string_view Bytes;
  FileFacts Facts;
  Writers Meanwhile = Writers::Unknown;  // what the system told of writers during the read
  Nanoseconds ReadAt{};  // by the wall clock, just before the read began (or found none)
};

// Reads File whole: Done with a read that no write overlapped (the file's
// size and times did not move under it, and a second pass finds the same
// bytes), else the read is made again; Missing; or Failed (also for a file
// that kept changing, or was held, past the deadline).
Outcome ReadWhole(FileSystem& Files, Deadline& Wait, const NativeString& File, Snapshot& Out) {
  for (;;) {
    Out = Snapshot{};
    Opened<ReadingFile> In = Wait.PatientlyOpen([&] { return Files.OpenForReading(File, true); });
    if (In.Result == Outcome::Missing) {
      Out.ReadAt = Files.WallClock();
      return Outcome::Missing;
    }
    if (In.Result != Outcome::Done) return Outcome::Failed;
    ReadingFile& Reading = *In.Object;
    FileFacts Before, After;
    Out.ReadAt = Files.WallClock();
    const bool Read =
        Reading.Facts(Before) && (Out.Read = Reading.ReadAll()) != nullptr && Reading.Facts(After);
    if (Read) Out.Bytes = Out.Read->View();
    const bool Whole =
        Read && Before == After && Out.Bytes.size() == After.Size && Reading.StillHolds(Out.Bytes);
    Out.Meanwhile = Reading.WritersSinceOpened();
    In.Object.reset();  // closed: the file is not held while we wait or write
    if (Whole) {
      Out.Exists = true;
      Out.Facts = After;
      return Outcome::Done;
    }
    if (!Read || !Wait.Pause(Reread)) return Outcome::Failed;
  }
}

// Whether the read in S can be trusted to be a whole version of the file:
// Done at once when the system told that no program had it open for
// writing during the read; else when the file had been left alone for Quiet
// before the read, by its change time, or is found unchanged once Quiet has
// passed since that change; Busy when it has changed since: read it again.
// Three change times tell nothing of when the last change was: one ahead of
// the clock; one on a whole second, which a file system that keeps whole
// seconds (FAT, ext4 with small inodes, some network shares) may have
// rounded down from a moment ago; and any time at all of a file a program
// opened for writing while it was read, which it writes once we let go.
// Then the file is watched for all of Quiet after the read. An empty file,
// or one that has gone since it was seen, must stay so for EmptyQuiet; one
// found empty at the write's first look is trusted once it has stayed so
// for all of the wait there is. Emptied, or gone, after that look, it
// follows a version seen a moment ago: it cannot stay so long enough within
// the wait, and ends in Failed unless it changes again meanwhile.
Outcome LeftAlone(FileSystem& Files, Deadline& Wait, const NativeString& File, const Snapshot& S,
                  bool FirstLook) {
  const bool Empty = !S.Exists || S.Bytes.empty();
  // Read while no program had it open for writing: what was read is a
  // version its program finished, and no wait can tell more. (An empty
  // file is no such version: a program may empty it, close it and only
  // then write it.)
  if (!Empty && S.Meanwhile == Writers::None) return Outcome::Done;
  const Nanoseconds Needed = Empty ? EmptyQuiet : Quiet;
  // Empty from the first look, it is watched to the end of the wait: the
  // last pause is whatever is left of it, and a file still empty at the last
  // look is trusted once the wait is over.
  const bool ToTheEnd = Empty && FirstLook;
  const Nanoseconds Changed = S.Facts.Changed;
  const bool Told = S.Exists && S.Meanwhile != Writers::Seen &&
                    Changed % std::chrono::seconds(1) != Nanoseconds::zero() && Changed <= S.ReadAt;
  if (Told && S.ReadAt - Changed >= Needed) return Outcome::Done;
  // Once the file has been left alone for as long as it must: told by the
  // wall clock, as file times are, once; then kept by the steady clock, so
  // that the wall clock set back (or on) meanwhile neither lengthens the
  // wait nor ends it early.
  const Nanoseconds Settled =
      Files.SteadyClock() + ((Told ? Changed : S.ReadAt) + Needed - Files.WallClock());
  for (bool Looked = false;; Looked = true) {
    const Nanoseconds Left = Settled - Files.SteadyClock();
    if (Looked && Left <= Nanoseconds::zero()) return Outcome::Done;
    const Nanoseconds Length = std::clamp(Left, Nanoseconds::zero(), Quiet);
    if (ToTheEnd ? !Wait.PauseWithin(Length) : !Wait.Pause(Length))
      return ToTheEnd && Looked ? Outcome::Done : Outcome::Failed;
    // A look compares the file's facts only: it asks the system of no writers.
    const Opened<ReadingFile> Look =
        Wait.PatientlyOpen([&] { return Files.OpenForReading(File, false); });
    if (Look.Result == Outcome::Missing) {
      if (S.Exists) return Outcome::Busy;
      continue;
    }
    if (Look.Result != Outcome::Done) return Outcome::Failed;
    if (!S.Exists) return Outcome::Busy;  // back: read what its program made of it
    FileFacts Now;
    if (!Look.Object->Facts(Now)) return Outcome::Failed;
    if (Now != S.Facts) return Outcome::Busy;
  }
}

// Writes the edit Splice of the version S of File, which exists or not.
// Done; Failed; Busy where another file has taken File's name since it was
// read: what is there now is to be read.
Outcome WriteEdited(FileSystem& Files, Deadline& Wait, const NativeString& File, const Snapshot& S,
                    const IniSplice& Splice) {
  // Everything from the one snapshot that was read and edited, never again
  // from the file: another program writing it meanwhile cannot mix its
  // version into ours.
  const std::string_view Text = S.Bytes;
  const std::string_view Before = Text.substr(0, Splice.Offset);
  const std::string_view After = Text.substr(Splice.Offset + Splice.Removed);
  const auto Fill = [&](Temporary& New) {
    return New.Write(Before) && New.Write(Splice.Inserted) && New.Write(After);
  };
  if (!S.Exists) {
    return ReplaceWhole(Files, Wait, File, Files.CreateTemporary(File, nullptr), Fill) ==
                   Outcome::Done
               ? Outcome::Done
               : Outcome::Failed;
  }
  // Replaced by a new file only where the new file can be the old one in
  // all a user can see. A file with other names (hard links) would be split
  // from them: they would keep the old contents, under a file of their own.
  // (Some file systems tell of no names at all: 0.)
  if (S.Facts.Links <= 1) {
    Opened<Temporary> New = Files.CreateReplacement(File, S.Facts);
    if (New.Result == Outcome::Busy || New.Result == Outcome::Failed) return New.Result;
    if (New.Result == Outcome::Done) {
      const Outcome Replaced = ReplaceWhole(Files, Wait, File, std::move(New.Object), Fill);
      if (Replaced == Outcome::Done || Replaced == Outcome::Failed) return Replaced;
      // Held all the wait by another program that will not let it be
      // replaced (on Windows, one that does not share its deletion; under
      // Wine, any), or a file mounted over its name: written in place,
      // where the file may be written.
    }
  }
  // In place, as the system's own profile writer writes every file: from
  // the changed line on only, checked to be the file read, still unchanged.
  // (Only what a run that ended early left beside the file goes.)
  Files.RemoveLeftovers(File);
  return Wait.Patiently([&] {
    return Files.OverwriteInPlace(File, S.Facts, Splice.Offset, {Splice.Inserted, After});
  }) == Outcome::Done
             ? Outcome::Done
             : Outcome::Failed;
}

bool SetKey(FileSystem& Files, const NativeString& Path, std::string_view Section,
            std::string_view Key, std::string_view Value, const AnsiCodePage& Ansi) {
  Deadline Wait(Files, SettingsWriteBound);
  const NativeString File = Files.FinalPath(Path);
  if (File.empty()) return false;
  // Our own runs one at a time: else the second to rename would put back a
  // copy it read before the first one's rename, without the first one's key.
  const FolderLock Lock(Files, Wait, FolderOf(File));
  if (Lock.Busy()) return false;

  Snapshot S;
  IniSplice Splice;
  bool Seen = false, First = true;
  for (;;) {
    for (;; Seen = Seen || S.Exists, First = false) {
      const Outcome Read = ReadWhole(Files, Wait, File, S);
      if (Read == Outcome::Failed) return false;
      Splice = PlanIniEdit(S.Bytes, Section, Key, Value, Ansi);
      // Missing from the first: made anew. Gone since it was seen: a program
      // that saves by deleting and making it anew is between its two steps.
      if (!S.Exists && !Seen) break;
      // Nothing to write: whatever another program is doing, we lose nothing.
      // (Only what a run that ended early left beside the file goes.)
      if (S.Exists && IsNoChange(S.Bytes, Splice)) {
        Files.RemoveLeftovers(File);
        return true;
      }
      const Outcome Settled = LeftAlone(Files, Wait, File, S, First);
      if (Settled == Outcome::Done) break;
      if (Settled == Outcome::Failed) return false;
    }
    if (S.Exists && !Files.MayWrite(File, S.Facts)) return false;
    const Outcome Written = WriteEdited(Files, Wait, File, S, Splice);
    if (Written != Outcome::Busy) return Written == Outcome::Done;
    // A program saved a new file under its name a moment ago: read that.
    Seen = Seen || S.Exists;
    First = false;
    if (!Wait.Pause(Retry)) return false;
  }
}

}  // namespace

bool WriteIniKey(FileSystem& Files, const NativeString& Path, std::string_view Section,
                 std::string_view Key, std::string_view Value, const AnsiCodePage& Ansi) {
  try {
    return SetKey(Files, Path, Section, Key, Value, Ansi);
  } catch (const std::bad_alloc&) {
    // A file too large to hold in memory is a file we cannot write.
    return false;
  }
}

}  // namespace updater
