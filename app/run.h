// The run sequence: one pass over the two targets, from start-up to exit.
#pragma once

#include <array>

#include "platform/platform.h"
#include "steps/target.h"

namespace updater {

// Always walked in this order.
extern const std::array<Target, 2> Targets;

// The target whose short name is exactly Argument, or none.
const Target* FindTarget(const NativeString& Argument);

// One run; returns the exit status. A failed settings write escapes.
int RunUpdater(Platform& P);

// RunUpdater with the platform's report of an unhandled error around it: the
// process's whole life and its exit status.
int RunProcess(Platform& P);

}  // namespace updater
