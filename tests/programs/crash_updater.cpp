// The updater with a crash built in, for tests: the process ends with status
// 86 just before its N-th file operation, N from CRASH_BEFORE. Unlike the
// updater, it leaves every signal its default: a write past a file-size
// limit kills it halfway through, as a crash would.
#include <unistd.h>

#include <cstdlib>

#include "app/run.h"
#include "platform/platform_posix.h"
#include "tests/support/crashing_platform.h"

namespace {

void Die() { ::_exit(86); }

}  // namespace

int main(int argc, char** argv) {
  const char* CrashBefore = std::getenv("CRASH_BEFORE");
  updater::testing::CrashingPlatform<updater::PosixPlatform, Die> P(
      CrashBefore ? std::atoi(CrashBefore) : 0, argc, argv);
  return updater::RunProcess(P);
}
