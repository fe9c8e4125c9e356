// The updater with a crash built in, for tests: the process ends with status
// 86 just before the N-th operation of its run that changes something
// (tests/support/faulty_files.h), N from CRASH_BEFORE. Unlike the updater,
// it leaves every signal its default: a write past a file-size limit kills
// it halfway through, as a crash would.
#include <unistd.h>

#include <cstdlib>

#include "app/run.h"
#include "platform/file_system_posix.h"
#include "platform/system_posix.h"
#include "tests/support/faulty_files.h"

int main(int argc, char** argv) {
  const char* CrashBefore = std::getenv("CRASH_BEFORE");
  updater::testing::CutPoint Crash{CrashBefore ? std::atoi(CrashBefore) : 0, [] { ::_exit(86); }};
  updater::PosixSystem Real(argc, argv);
  updater::PosixFileSystem RealFiles;
  updater::testing::CuttingSystem Sys(Real, Crash);
  updater::testing::FaultyFiles Files(RealFiles, &Crash);
  return updater::RunProcess(Sys, Files);
}
