#include <signal.h>

#include "app/run.h"
#include "platform/platform_posix.h"

int main(int argc, char** argv) {
  // A notice written to a pipe nobody reads any more (the program that
  // started us has ended) must not end the run halfway: the write fails, and
  // the run goes on. (The program we start gets the default back.)
  ::signal(SIGPIPE, SIG_IGN);
  updater::PosixPlatform P(argc, argv);
  return updater::RunProcess(P);
}
