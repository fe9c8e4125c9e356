#include "steps/steps.h"

namespace updater {

SwapOutcome SwapStaged(Platform& P, const NativeString& ExePath, const Target& T) {
  const NativeString Current = ExePath + T.CurrentExecutable();
  const NativeString Backup = ExePath + T.BackupCopy();
  const NativeString Staged = ExePath + T.StagedExecutable();

  bool Ret = true;
  {
    // One run of ours at a time: another one's recovery must never find the
    // executable gone between the two renames.
    const FolderLock Hold = P.HoldFolder(ExePath);
    // What a run of ours that ended early left of a copy or a deletion goes.
    P.RemoveLeftovers(Current);
    P.RemoveLeftovers(Backup);

    // The backup copy goes only where the current executable is another
    // file. Without one (its restore failed: a folder holds its name, or the
    // disk is full), or where the two names are links to one file, the
    // backup copy is the only copy of the program, and it stays.
    if (P.FileExists(Backup) && P.FileExists(Current) && !P.SameFile(Current, Backup)) {
      Ret = P.DeleteFileAt(Backup);
    }

    // A staged name that leads to the current executable holds nothing new,
    // and renamed into its place, a link to it would lead nowhere.
    if (Ret && P.FileExists(Staged) && !P.SameFile(Staged, Current)) {
      // The program wrote the new executable just before it handed over: its
      // bytes on the disk before it takes the executable's name.
      P.FlushFile(Staged);
      // Renames never replace a file, so a failed first rename (no current
      // executable, say) still lets the staged one take the free name.
      const bool CurrentKept = P.RenameFile(Current, Backup);
      const bool StagedPlaced = P.RenameFile(Staged, Current);
      // Never leave the folder without the program: put the old one back.
      if (CurrentKept && !StagedPlaced) P.RenameFile(Backup, Current);
      // The swap on the disk before the key that says it is done.
      P.FlushFolder(ExePath);
    }
  }

  if (!Ret) {
    P.ShowNotice(T.DeletionFailureNotice);
    return SwapOutcome::Stop;
  }
  return SwapOutcome::GoOn;
}

}  // namespace updater
