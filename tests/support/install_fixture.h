// A temporary install folder, home and settings folder for running the built
// updater as a process, with fixture programs standing in for the targets.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/exfat.h"
#include "tests/support/files.h"
#include "tests/support/notices.h"
#include "tests/support/process.h"

namespace updater::testing {

// The notices as the POSIX program shows them: a line on standard error.
inline const std::string BrelwickRecovered = "updater: " + BrelwickRecoveryText + "\n";
inline const std::string DornRecovered = "updater: " + DornRecoveryText + "\n";
inline const std::string BrelwickNotDeleted = "updater: " + BrelwickDeletionFailureText + "\n";
inline const std::string DornNotDeleted = "updater: " + DornDeletionFailureText + "\n";

// The ordinary user the tests that need one run as (with root).
inline constexpr int Nobody = 65534;

class EndToEnd : public ::testing::Test {
 protected:
  // InstallName may name nested folders.
  explicit EndToEnd(const std::string& InstallName = "install") : Install(Root / InstallName) {
    std::filesystem::create_directories(Install);
    std::filesystem::create_directories(Settings);
    std::filesystem::create_directories(Records);
    Put("updater", ReadFile(UPDATER_BINARY));
    Fixture = ReadFile(FIXTURE_BINARY);
  }

  // A runnable program that tells its own copies apart by what follows it.
  std::string Program(const std::string& Tag) const { return Fixture + "\n" + Tag + "\n"; }

  void Put(const std::string& Name, const std::string& Content, const std::string& In = "") {
    const std::string Path = (In.empty() ? Install : In) + "/" + Name;
    WriteFile(Path, Content);
    ::chmod(Path.c_str(), 0755);
  }

  RunOptions Options(std::vector<std::string> Arguments, const std::string& From = "") const {
    RunOptions O;
    O.Arguments = std::move(Arguments);
    O.WorkingFolder = From.empty() ? Install : From;
    O.Environment = {"HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/.config",
                     "FIXTURE_RECORDS=" + Records, "PATH=/usr/bin:/bin"};
    O.CountStarted = true;
    return O;
  }

  RunResult Run(std::vector<std::string> Arguments, const std::string& From = "",
                long long FileSizeLimit = -1) {
    RunOptions O = Options(std::move(Arguments), From);
    O.FileSizeLimit = FileSizeLimit;
    const RunResult R = RunProgram(Install + "/updater", O);
    LastStarted = R.Started;
    return R;
  }

  // The programs started so far, as "exe=…\ncwd=…\nsession=…\nfds=…\n…"; every one
  // has ended by the time its updater run returns.
  std::vector<std::string> Launches() const { return testing::WaitForRecords(Records, 0, 0); }
  // Whether the last run started nothing.
  bool NothingStarted() const { return LastStarted == 0; }
  // The record of Exe started from the folder In, as it must be: there, in a
  // session of its own, with nothing of ours or our caller's.
  static std::string StartedFrom(const std::string& In, const std::string& Exe) {
    return "exe=" + In + "/" + Exe + "\ncwd=" + In + "\nsession=own\n" + Clean;
  }
  std::string StartedFromInstall(const std::string& Exe) const { return StartedFrom(Install, Exe); }
  // What a started program inherits: standard input, output and error, and
  // no signal blocked or ignored.
  static inline const std::string Clean = "fds=0,1,2\nblocked=none\nignored=none\n";
  // Lays a fresh exFAT file system over the folder Over (with the files it
  // held put back), as on a USB stick; false where the machine cannot, with
  // the reason in Why.
  bool OnExfat(const std::string& Over, std::string& Why) {
    const Folder Held = Snapshot(Over);
    Disks.push_back(std::make_unique<ExfatMount>(Over));
    if (!Disks.back()->Mounted()) {
      Why = Disks.back()->Why();
      return false;
    }
    for (const auto& [Name, Content] : Held) Put(Name, Content, Over);
    return true;
  }

  // Puts a fresh tmpfs of Size bytes over the folder Over (root): a small
  // disk to fill; false where the system refuses.
  bool OnTmpfs(const std::string& Over, size_t Size) {
    const std::string Options = "size=" + std::to_string(Size);
    if (::mount("tmpfs", Over.c_str(), "tmpfs", 0, Options.c_str()) != 0) return false;
    Mounted.push_back(Over);
    return true;
  }
  // Lets the ordinary user User reach everything, and gives it the settings
  // folder but nothing in the install folder.
  void HandSettingsTo(int User) {
    for (const std::string& Up : {Root.Path(), Root / "home", Root / "home/Documents"})
      ::chmod(Up.c_str(), 0755);
    ::chmod(Records.c_str(), 0777);
    ::chown(Settings.c_str(), static_cast<uid_t>(User), static_cast<gid_t>(User));
  }
  RunResult RunAs(int User, std::vector<std::string> Arguments) {
    RunOptions O = Options(std::move(Arguments));
    O.User = User;
    const RunResult R = RunProgram(Install + "/updater", O);
    LastStarted = R.Started;
    return R;
  }

  // The settings error as the last run must end with it: status 1, the one
  // line naming the file, user.ini as it was (IniBefore; none when there was
  // no settings folder, which is not made) with nothing beside it, and
  // nothing started.
  void ExpectSettingsError(const RunResult& R, const std::optional<std::string>& IniBefore) {
    EXPECT_EQ(R.Signal, 0);
    EXPECT_EQ(R.ExitStatus, 1);
    EXPECT_EQ(R.Errors, "updater: Unable to write to " + Settings + "/user.ini\n");
    if (IniBefore) {
      EXPECT_EQ(ReadFile(Settings + "/user.ini"), *IniBefore);
      EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    } else {
      EXPECT_FALSE(Exists(Settings));
    }
    EXPECT_TRUE(NothingStarted());
  }

  ~EndToEnd() override {
    for (const std::string& Over : Mounted) ::umount2(Over.c_str(), MNT_DETACH);
  }

  Folder InstallNow() const {
    Folder Now = Snapshot(Install);
    Now.erase("updater");
    return Now;
  }

  TempDir Root;
  const std::string Install;
  const std::string Home = Root / "home";
  const std::string Settings = Root / "home/Documents/tolvimera";
  const std::string Records = Root / "records";
  std::string Fixture;
  int LastStarted = 0;                             // programs the last run started
  std::vector<std::unique_ptr<ExfatMount>> Disks;  // taken off before Root goes
  std::vector<std::string> Mounted;                // tmpfs mounts, taken off before Root goes
};

}  // namespace updater::testing
