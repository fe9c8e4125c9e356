#include "platform/whole_file.h"
#include "steps/steps.h"

namespace updater {

SwapOutcome SwapStaged(FileSystem& Files, const NativeString& ExePath, const Target& T) {
  const NativeString Current = ExePath + T.CurrentExecutable();
  const NativeString Backup = ExePath + T.BackupCopy();
  const NativeString Staged = ExePath + T.StagedExecutable();

  // One run of ours at a time: another one's recovery must never find the
  // executable gone between the two renames.
  const auto Hold = HoldInstallFolder(Files, ExePath);
  // What a run of ours that ended early left goes: of the recovery copy to
  // the executable, and of the backup copy's deletion. Only names our runs
  // make: nothing else beside the programs is ours to remove.
  Files.RemoveLeftovers(Current);
  Files.FinishDeletion(Backup);

  // Ret: whether the old backup copy went. It goes only where the current
  // executable is another file. Without one (its restore failed: a folder
  // holds its name, or the disk is full), or where the two names are links
  // to one file, the backup copy is the only copy of the program, and it
  // stays.
  bool Ret = true;
  if (Files.FileExists(Backup) && Files.FileExists(Current) && !Files.SameFile(Current, Backup)) {
    Ret = Files.DeleteFileAt(Backup);
  }
  if (!Ret) return SwapOutcome::Stop;

  // A staged name that leads to the current executable holds nothing new,
  // and renamed into its place, a link to it would lead nowhere.
  if (Files.FileExists(Staged) && !Files.SameFile(Staged, Current)) {
    // The program wrote the new executable just before it handed over: its
    // bytes on the disk before it takes the executable's name.
    Files.FlushFile(Staged);
    // Renames never replace a file, so a failed first rename (no current
    // executable, say) still lets the staged one take the free name.
    const bool CurrentKept = Files.RenameFile(Current, Backup);
    const bool StagedPlaced = Files.RenameFile(Staged, Current);
    // Never leave the folder without the program: put the old one back.
    if (CurrentKept && !StagedPlaced) Files.RenameFile(Backup, Current);
    // The swap on the disk before the key that says it is done.
    Files.FlushFolder(ExePath);
  }
  return SwapOutcome::GoOn;
}

}  // namespace updater
