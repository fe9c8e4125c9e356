#include "steps/steps.h"

namespace updater {

SwapOutcome SwapStaged(Platform& P, const NativeString& ExePath, const Target& T) {
  const NativeString Current = ExePath + T.CurrentExecutable();
  const NativeString Backup = ExePath + T.BackupCopy();
  const NativeString Staged = ExePath + T.StagedExecutable();

  // Without a current executable (its restore failed: a folder holds its
  // name, or the disk is full) the backup copy is the only copy of the
  // program, and it stays.
  if (P.FileExists(Backup) && P.FileExists(Current)) {
    const bool Ret = P.DeleteFileAt(Backup);
    if (!Ret) {
      P.ShowNotice(T.DeletionFailureNotice);
      return SwapOutcome::Stop;
    }
  }

  if (P.FileExists(Staged)) {
    // Renames never replace a file, so a failed first rename (no current
    // executable, say) still lets the staged one take the free name.
    const bool CurrentKept = P.RenameFile(Current, Backup);
    const bool StagedPlaced = P.RenameFile(Staged, Current);
    // Never leave the folder without the program: put the old one back.
    if (CurrentKept && !StagedPlaced) P.RenameFile(Backup, Current);
  }
  return SwapOutcome::GoOn;
}

}  // namespace updater
