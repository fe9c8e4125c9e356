// A platform that ends the process at once, as if it were killed, just before
// its N-th file operation: copy, rename, delete, settings write or launch.
#pragma once

#include "platform/platform.h"

namespace updater::testing {

template <typename Base, void (*Die)()>
class CrashingPlatform : public Base {
 public:
  template <typename... Args>
  explicit CrashingPlatform(int CrashAt, Args&&... BaseArgs)
      : Base(std::forward<Args>(BaseArgs)...), CrashBefore(CrashAt) {}

  bool CopyFileTo(const NativeString& From, const NativeString& To) override {
    Step();
    return Base::CopyFileTo(From, To);
  }
  bool RenameFile(const NativeString& From, const NativeString& To) override {
    Step();
    return Base::RenameFile(From, To);
  }
  bool DeleteFileAt(const NativeString& Path) override {
    Step();
    return Base::DeleteFileAt(Path);
  }
  void WriteIniString(const NativeString& Path, const NativeString& Section,
                      const NativeString& Key, const NativeString& Value) override {
    Step();
    Base::WriteIniString(Path, Section, Key, Value);
  }
  void OpenFile(const NativeString& File, const NativeString& Directory) override {
    Step();
    Base::OpenFile(File, Directory);
  }

 private:
  void Step() {
    if (++Done == CrashBefore) Die();
  }
  int CrashBefore;
  int Done = 0;
};

}  // namespace updater::testing
