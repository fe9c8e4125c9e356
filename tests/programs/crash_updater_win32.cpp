// The Windows updater with a crash built in, for tests under Wine: the
// process ends with status 86 just before its N-th file operation, N from
// CRASH_BEFORE.
#include <windows.h>

#include <cstdlib>

#include "app/run.h"
#include "platform/platform_win32.h"
#include "tests/support/crashing_platform.h"

namespace {

void Die() { ::ExitProcess(86); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const char* CrashBefore = std::getenv("CRASH_BEFORE");
  updater::testing::CrashingPlatform<updater::Win32Platform, Die> P(
      CrashBefore ? std::atoi(CrashBefore) : 0);
  return updater::RunProcess(P);
}
