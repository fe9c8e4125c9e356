#include "app/run.h"
#include "platform/platform_posix.h"

int main(int argc, char** argv) {
  updater::PosixPlatform P(argc, argv);
  return updater::RunProcess(P);
}
