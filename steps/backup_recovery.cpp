#include "platform/whole_file.h"
#include "steps/steps.h"

namespace updater {

bool RestoreFromBackup(FileSystem& Files, const NativeString& ExePath, const Target& T) {
  const NativeString Current = ExePath + T.CurrentExecutable();
  const NativeString Backup = ExePath + T.BackupCopy();
  if (Files.FileExists(Current)) return false;
  if (!Files.FileExists(Backup)) return false;

  // Another run of ours (the other program handing over at the same moment)
  // may be restoring or swapping this very program: one at a time, and
  // looked at again once the folder is ours, so that a copy of the backup
  // never lands on what that run has just put in place. What that run put
  // in place is none of this run's doing: nothing to tell.
  const auto Hold = HoldInstallFolder(Files, ExePath);
  if (Files.FileExists(Current) || !Files.FileExists(Backup)) return false;
  // The outcome is not looked at: the user is told either way, and a failed
  // copy leaves nothing behind that would pass for the executable.
  CopyFileTo(Files, Backup, Current);
  return true;
}

}  // namespace updater
