// The real POSIX platform with a test's hands on it: notices and launches are
// recorded instead of shown or started, and chosen calls can be made to fail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform_posix.h"

namespace updater::testing {

// The real file primitives on a clock of their own, on which a pause moves
// time on at once instead of sleeping: every wait happens as it would, and
// tens of thousands of runs still take seconds.
class SkippingClockFiles : public PosixFileSystem {
 public:
  Nanoseconds WallClock() override { return PosixFileSystem::WallClock() + Skipped; }
  Nanoseconds SteadyClock() override { return PosixFileSystem::SteadyClock() + Skipped; }
  void Pause(Nanoseconds Length) override { Skipped += Length; }

 private:
  Nanoseconds Skipped{};
};

class RecordingPlatform : public PosixPlatform {
 public:
  explicit RecordingPlatform(std::string DocumentsPath = "")
      : PosixPlatform(0, nullptr), Documents(std::move(DocumentsPath)) {}

  std::string Executable;               // what ExecutablePath answers
  std::vector<std::string> Args;        // what Arguments answers
  std::vector<std::string> Notices;     // texts shown, in order
  std::vector<std::string> Opened;      // "file in folder", in order
  std::vector<std::string> Reported;    // unhandled errors reported
  std::map<std::string, int> FailCall;  // "copy", "rename", "delete": the 1-based call that fails

  NativeString ExecutablePath() override { return Executable; }
  std::vector<NativeString> Arguments() override { return Args; }
  NativeString DocumentsFolder() override { return Documents; }

  bool CopyFileTo(const NativeString& From, const NativeString& To) override {
    return !Fails("copy") && PosixPlatform::CopyFileTo(From, To);
  }
  bool RenameFile(const NativeString& From, const NativeString& To) override {
    return !Fails("rename") && PosixPlatform::RenameFile(From, To);
  }
  bool DeleteFileAt(const NativeString& Path) override {
    return !Fails("delete") && PosixPlatform::DeleteFileAt(Path);
  }
  void OpenFile(const NativeString& File, const NativeString& Directory) override {
    Opened.push_back(File + " in " + Directory);
  }
  void ShowNotice(std::string_view Text) override { Notices.emplace_back(Text); }
  void ReportUnhandledError(const std::exception& Error) override {
    Reported.emplace_back(Error.what());
  }

  FileSystem& Files() override { return SkippingFiles; }

 private:
  bool Fails(const std::string& Operation) {
    const auto It = FailCall.find(Operation);
    return ++Calls[Operation] == (It == FailCall.end() ? 0 : It->second);
  }

  std::string Documents;
  std::map<std::string, int> Calls;
  SkippingClockFiles SkippingFiles;
};

}  // namespace updater::testing
