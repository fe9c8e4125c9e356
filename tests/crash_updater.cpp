// The updater with a crash built in, for tests: the process ends at once,
// as if killed, just before its N-th file operation, N from CRASH_BEFORE.
// Counted operations: copy, rename, delete, settings write and launch.
#include <unistd.h>

#include <cstdlib>

#include "app/run.h"
#include "platform/platform_posix.h"

namespace {

class CrashingPlatform : public updater::PosixPlatform {
 public:
  CrashingPlatform(int Argc, char** Argv, int CrashBefore)
      : PosixPlatform(Argc, Argv), CrashBefore(CrashBefore) {}

  bool CopyFileTo(const updater::NativeString& From, const updater::NativeString& To) override {
    Step();
    return PosixPlatform::CopyFileTo(From, To);
  }
  bool RenameFile(const updater::NativeString& From, const updater::NativeString& To) override {
    Step();
    return PosixPlatform::RenameFile(From, To);
  }
  bool DeleteFileAt(const updater::NativeString& Path) override {
    Step();
    return PosixPlatform::DeleteFileAt(Path);
  }
  void WriteIniString(const updater::NativeString& Path, const updater::NativeString& Section,
                      const updater::NativeString& Key,
                      const updater::NativeString& Value) override {
    Step();
    PosixPlatform::WriteIniString(Path, Section, Key, Value);
  }
  void OpenFile(const updater::NativeString& File,
                const updater::NativeString& Directory) override {
    Step();
    PosixPlatform::OpenFile(File, Directory);
  }

 private:
  void Step() {
    if (++Done == CrashBefore) ::_exit(86);
  }
  int CrashBefore;
  int Done = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* CrashBefore = std::getenv("CRASH_BEFORE");
  CrashingPlatform P(argc, argv, CrashBefore ? std::atoi(CrashBefore) : 0);
  return updater::RunProcess(P);
}
