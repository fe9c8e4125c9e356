#include <signal.h>

#include "app/run.h"
#include "platform/file_system_posix.h"
#include "platform/system_posix.h"

int main(int argc, char** argv) {
  // A notice written to a pipe nobody reads any more (the program that
  // started us has ended), or a write past the file-size limit its caller set,
  // must not end the run halfway: the write fails, and the run goes on as
  // after any failed write. (The program we start gets the defaults back.)
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // The system tells the holder of a lease on a file read (user.ini) with
  // SIGIO that a writer wants it: we only look whether that happened.
  ::signal(SIGIO, SIG_IGN);
  updater::PosixSystem Sys(argc, argv);
  updater::PosixFileSystem Files;
  return updater::RunProcess(Sys, Files);
}
