// The run sequence: one pass over the programs, from start-up to exit.
#pragma once

#include "platform/file_system.h"
#include "platform/system.h"
#include "steps/target.h"

namespace updater {

// The target whose short name is exactly Argument, or none.
const Target* FindTarget(const NativeString& Argument);

// One run; returns the exit status.
int RunUpdater(System& Sys, FileSystem& Files);

// RunUpdater with a last report around it of anything nobody handled (no
// memory left, say): the process's whole life and its exit status.
int RunProcess(System& Sys, FileSystem& Files);

}  // namespace updater
