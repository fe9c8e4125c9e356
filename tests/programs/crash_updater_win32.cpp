// The Windows updater with a crash built in, for tests under Wine: the
// process ends with status 86 just before the N-th operation of its run that
// changes something (tests/support/faulty_files.h), N from CRASH_BEFORE.
#include <windows.h>

#include <cstdlib>

#include "app/run.h"
#include "platform/file_system_win32.h"
#include "platform/system_win32.h"
#include "tests/support/faulty_files.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const char* CrashBefore = std::getenv("CRASH_BEFORE");
  updater::testing::CutPoint Crash{CrashBefore ? std::atoi(CrashBefore) : 0,
                                   [] { ::ExitProcess(86); }};
  updater::Win32System Real;
  updater::Win32FileSystem RealFiles;
  updater::testing::CuttingSystem Sys(Real, Crash);
  updater::testing::FaultyFiles Files(RealFiles, &Crash);
  return updater::RunProcess(Sys, Files);
}
