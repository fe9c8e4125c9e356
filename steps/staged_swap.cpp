#include "steps/steps.h"

namespace updater {

SwapOutcome SwapStaged(Platform& P, const NativeString& ExePath, const Target& T) {
  const NativeString Current = ExePath + T.CurrentExecutable();
  const NativeString Backup = ExePath + T.BackupCopy();
  const NativeString Staged = ExePath + T.StagedExecutable();

  if (P.FileExists(Backup)) {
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
