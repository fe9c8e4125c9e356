// One program the updater can finish updating, and the names derived from it.
#pragma once

#include <string>
#include <string_view>

#include "platform/paths.h"

namespace updater {

struct Target {
  std::string_view ShortName;              // selects the target on the command line
  std::string_view RecoveryNotice;         // UTF-8, shown after restoring from the backup copy
  std::string_view DeletionFailureNotice;  // UTF-8, shown when the backup copy cannot be deleted

  NativeString CurrentExecutable() const { return Native(ShortName) + Native(".exe"); }
  NativeString BackupCopy() const { return Native(ShortName) + Native(".exe.old"); }
  NativeString StagedExecutable() const { return Native(ShortName) + Native(".exe~"); }
  std::string RestartKey() const { return std::string(ShortName) + "_restart"; }
};

}  // namespace updater
