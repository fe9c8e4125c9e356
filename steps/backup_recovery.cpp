#include "steps/steps.h"

namespace updater {

void RecoverBackup(Platform& P, const NativeString& ExePath, const Target& T) {
  const NativeString Current = ExePath + T.CurrentExecutable();
  const NativeString Backup = ExePath + T.BackupCopy();
  if (P.FileExists(Current)) return;
  if (!P.FileExists(Backup)) return;

  {
    // Another run of ours (the other program handing over at the same
    // moment) may be restoring or swapping this very program: one at a
    // time, and looked at again once the folder is ours, so that a copy of
    // the backup never lands on what that run has just put in place. What
    // that run put in place is none of this run's doing: nothing to tell.
    const FolderLock Hold = P.HoldFolder(ExePath);
    if (P.FileExists(Current) || !P.FileExists(Backup)) return;
    // The outcome is not looked at: the user is told either way, and a
    // failed copy leaves nothing behind that would pass for the executable.
    P.CopyFileTo(Backup, Current);
  }
  P.ShowNotice(T.RecoveryNotice);
}

}  // namespace updater
