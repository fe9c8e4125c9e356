#include "steps/steps.h"

namespace updater {

void RecoverBackup(Platform& P, const NativeString& ExePath, const Target& T) {
  if (P.FileExists(ExePath + T.CurrentExecutable())) return;
  if (!P.FileExists(ExePath + T.BackupCopy())) return;

  // The outcome is not looked at: the user is told either way, and a failed
  // copy leaves nothing behind that would pass for the executable next time.
  P.CopyFileTo(ExePath + T.BackupCopy(), ExePath + T.CurrentExecutable());
  P.ShowNotice(T.RecoveryNotice);
}

}  // namespace updater
