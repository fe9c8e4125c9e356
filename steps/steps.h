// The three steps of a run. Each takes the platform, the install folder
// (ending in a path delimiter) and the target it works on.
#pragma once

#include "platform/platform.h"
#include "steps/target.h"

namespace updater {

// Restores a missing current executable from its backup copy and tells the user.
void RecoverBackup(Platform& P, const NativeString& ExePath, const Target& T);

enum class SwapOutcome { GoOn, Stop };

// Drops the old backup copy, keeps the current executable as the new backup and
// moves the staged executable into place. Stop when the old backup would not go.
SwapOutcome SwapStaged(Platform& P, const NativeString& ExePath, const Target& T);

// Sets the target's restart key to "N" in the per-user settings file, then
// starts the target. A failed settings write escapes as SettingsWriteError.
void SetRestartFlagAndRelaunch(Platform& P, const NativeString& ExePath, const Target& T);

}  // namespace updater
