// The Windows program in a temporary install folder under Wine, in a private
// prefix: the real Win32 API. Notices and launch requests are read back from
// Wine's relay trace.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/notices.h"
#include "tests/support/wine.h"

namespace updater::testing {

// A plain notice: no owner, the program's title, one OK button and no icon.
inline MessageBoxCall Notice(const std::string& Text) { return {"00000000", Text, "Updater", 0x0}; }

// The one box of a run that could not write user.ini: the error icon, the full path.
inline std::vector<MessageBoxCall> SettingsError() {
  const std::string Path = WineDocumentsWindowsPath() + "\\tolvimera\\user.ini";
  return {{"00000000", "Unable to write to " + Path, "Updater", 0x10}};
}

class WineEndToEnd : public ::testing::Test {
 protected:
  WineEndToEnd() {
    PrepareWine();
    std::filesystem::create_directories(Install);
    std::filesystem::create_directories(Records);
    Settings = WineDocuments() + "/tolvimera";
    std::filesystem::remove_all(Settings);
    ::mkdir(Settings.c_str(), 0755);
    Put("Updater.exe", ReadFile(WINDOWS_UPDATER));
    Fixture = ReadFile(WINDOWS_FIXTURE);
  }
  ~WineEndToEnd() override {
    // Other files keep their read-only bit from a test; clear it for removal.
    std::error_code Ignored;
    for (const auto& Entry : std::filesystem::directory_iterator(Install, Ignored))
      ::chmod(Entry.path().c_str(), 0755);
  }

  // A runnable program that tells its own copies apart by what follows it.
  std::string Program(const std::string& Tag) const { return Fixture + "\n" + Tag + "\n"; }

  void Put(const std::string& Name, const std::string& Content, const std::string& In = "") {
    WriteFile((In.empty() ? Install : In) + "/" + Name, Content);
  }

  // Runs the updater with Tail after its quoted full path on the command line.
  RunResult Run(const std::string& Tail) {
    const std::string Program = Install + "/Updater.exe";
    std::string CommandLine = '"' + WindowsPath(Program);
    CommandLine += '"';
    CommandLine += Tail;
    const RunResult R =
        RunUnderWine(Program, CommandLine, Install, {"FIXTURE_RECORDS=" + WindowsPath(Records)});
    Requested = ShellExecuteFiles(R.Errors);
    return R;
  }

  // Whether the last run asked the shell to start nothing (read from the
  // trace: no waiting for a start that may yet come).
  bool NothingStarted() const { return Requested.empty(); }
  Folder InstallNow() const {
    Folder Now = Snapshot(Install);
    Now.erase("Updater.exe");
    return Now;
  }
  std::string Ini() const { return ReadFile(Settings + "/user.ini"); }

  TempDir Root;
  // Chinese characters and blanks in the install folder's path.
  const std::string Install = Root / "程序/选型 工具";
  const std::string Records = Root / "records";
  std::string Settings;
  std::string Fixture;
  std::vector<std::string> Requested;  // what the last run asked the shell to open
};

}  // namespace updater::testing
