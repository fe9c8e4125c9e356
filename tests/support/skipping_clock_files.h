// The real POSIX file primitives on a clock of their own, on which a pause
// moves time on at once instead of sleeping: every wait happens as it
// would, and tens of thousands of runs still take seconds.
#pragma once

#include "platform/file_system_posix.h"

namespace updater::testing {

class SkippingClockFiles : public PosixFileSystem {
 public:
  Nanoseconds WallClock() override { return PosixFileSystem::WallClock() + Skipped; }
  Nanoseconds SteadyClock() override { return PosixFileSystem::SteadyClock() + Skipped; }
  void Pause(Nanoseconds Length) override { Skipped += Length; }

 private:
  Nanoseconds Skipped{};
};

}  // namespace updater::testing
