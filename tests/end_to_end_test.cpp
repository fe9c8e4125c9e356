// The built updater, run as a process in real temporary install folders, with
// HOME and XDG_CONFIG_HOME pointed at a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/install_fixture.h"

namespace updater {
namespace {

using namespace testing;

TEST_F(EndToEnd, TypicalRun) {
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe.old", Program("old"));
  Put("brelwick.exe~", Program("new"));
  Put("dorn.exe", Program("dorn"));
  WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");

  const RunResult R = Run({"brelwick"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "");
  EXPECT_EQ(R.Output, "");
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("new")},
                                  {"brelwick.exe.old", Program("cur")},
                                  {"dorn.exe", Program("dorn")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"),
            "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

TEST_F(EndToEnd, ArgumentsThatSelectNothing) {
  const Folder Layout{{"brelwick.exe", Program("cur")},
                      {"brelwick.exe.old", Program("old")},
                      {"brelwick.exe~", Program("new")}};
  for (const auto& [Name, Content] : Layout) Put(Name, Content);
  // Near misses, and input nobody should give it.
  for (const std::vector<std::string>& Arguments : {std::vector<std::string>{},
                                                    {"Brelwick"},
                                                    {"BRELWICK"},
                                                    {"brelwick.exe"},
                                                    {"brelwick "},
                                                    {""},
                                                    {"--help"},
                                                    {"", "brelwick"},
                                                    {std::string(131071, 'b')},
                                                    {"brel\xFF\xFEwick"},
                                                    {"\xC3\x28"},
                                                    {"brelwick\n"},
                                                    {"\x01"
                                                     "brelwick"},
                                                    {"\tbrelwick"},
                                                    {"brelwick\x1B[0m"},
                                                    {"../brelwick"},
                                                    {"/brelwick"}}) {
    SCOPED_TRACE(Arguments.empty() ? "none" : Arguments.front().substr(0, 40));
    const RunResult R = Run(Arguments);
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(R.Errors, "");
    EXPECT_EQ(InstallNow(), Layout);
  }
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{});
  EXPECT_TRUE(NothingStarted());
}

TEST_F(EndToEnd, OnlyTheFirstArgumentCounts) {
  Put("brelwick.exe", Program("b"));
  Put("brelwick.exe~", Program("b-new"));
  Put("dorn.exe", Program("d"));
  Put("dorn.exe~", Program("d-new"));
  const RunResult R = Run({"dorn", "brelwick"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b")},
                                  {"brelwick.exe~", Program("b-new")},
                                  {"dorn.exe", Program("d-new")},
                                  {"dorn.exe.old", Program("d")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

TEST_F(EndToEnd, StartedFromAnotherFolderWorksBesideItself) {
  const std::string Elsewhere = Root / "elsewhere";
  ::mkdir(Elsewhere.c_str(), 0755);
  Put("brelwick.exe", Program("decoy"), Elsewhere);
  Put("brelwick.exe~", Program("decoy-staged"), Elsewhere);
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));

  const RunResult R = Run({"brelwick"}, Elsewhere);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("cur")}}));
  EXPECT_EQ(Snapshot(Elsewhere), (Folder{{"brelwick.exe", Program("decoy")},
                                         {"brelwick.exe~", Program("decoy-staged")}}));
  // The program beside the updater starts, in its own folder; the decoy does not.
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
  EXPECT_EQ(LastStarted, 1);
}

// Started by a path relative to its working folder ("install/updater"): the
// install folder is that name's folder, made absolute before anything else,
// and the program is started from it.
TEST_F(EndToEnd, StartedByARelativePath) {
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));
  const RunResult R = RunProgram("install/updater", Options({"brelwick"}, Root.Path()));
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("cur")}}));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

// Whatever its caller leaves it (a lock the caller holds on a descriptor it
// did not close on exec, blocked and ignored signals, as a worker thread of
// the program handing over may), the program started gets none of it: its
// new version finds its lock free, and logging out ends it.
TEST_F(EndToEnd, TheProgramStartedGetsNothingOfItsCaller) {
  Put("dorn.exe", Program("cur"));
  Put("dorn.exe~", Program("new"));
  RunOptions O = Options({"dorn"});
  O.CallersLock = Root / "dorn.lock";
  const RunResult R = RunProgram(Install + "/updater", O);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

// A start that fails (a new version written without execute rights, as a
// program writes a file by default) is told, as the shell tells of it on
// Windows; the swap and the key stay done, and the status is 0.
TEST_F(EndToEnd, AStartThatFailsIsTold) {
  Put("dorn.exe", Program("cur"));
  Put("dorn.exe~", Program("new"));
  ::chmod((Install + "/dorn.exe~").c_str(), 0644);
  const RunResult R = Run({"dorn"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "updater: Unable to start " + Install + "/dorn.exe: Permission denied\n");
  EXPECT_EQ(InstallNow(), (Folder{{"dorn.exe", Program("new")}, {"dorn.exe.old", Program("cur")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_TRUE(NothingStarted());
}

TEST_F(EndToEnd, RecoversBothTargetsInOrder) {
  Put("brelwick.exe.old", Program("b-old"));
  Put("dorn.exe.old", Program("d-old"));
  const RunResult R = Run({});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered + DornRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-old")},
                                  {"brelwick.exe.old", Program("b-old")},
                                  {"dorn.exe", Program("d-old")},
                                  {"dorn.exe.old", Program("d-old")}}));
  EXPECT_TRUE(NothingStarted());
}

TEST_F(EndToEnd, RunForATargetWhoseExecutableWasMissing) {
  Put("dorn.exe.old", Program("old"));
  Put("dorn.exe~", Program("new"));
  const RunResult R = Run({"dorn"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, DornRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"dorn.exe", Program("new")}, {"dorn.exe.old", Program("old")}}));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

TEST_F(EndToEnd, MissingSettingsFolderEndsWithTheErrorAndStartsNothing) {
  ::rmdir(Settings.c_str());
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));
  const RunResult R = Run({"brelwick"});
  EXPECT_EQ(R.ExitStatus, 1);
  EXPECT_EQ(R.Errors, "updater: Unable to write to " + Settings + "/user.ini\n");
  EXPECT_FALSE(Exists(Settings));
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("cur")}}));
  EXPECT_TRUE(NothingStarted());
}

TEST_F(EndToEnd, SettingsFolderFromUserDirs) {
  ::mkdir((Home + "/.config").c_str(), 0755);
  ::mkdir((Home + "/文档").c_str(), 0755);
  ::mkdir((Home + "/文档/tolvimera").c_str(), 0755);
  WriteFile(Home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  Put("dorn.exe", Program("d"));
  EXPECT_EQ(Run({"dorn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(Home + "/文档/tolvimera/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{});
}

// The install folder and the settings folder on exFAT, as on a USB stick
// (through FUSE): renames there cannot refuse to replace and nothing can be
// linked, so a rename looks first that its new name is free; the update
// still goes in, the key is set and the new version starts.
TEST_F(EndToEnd, OnExfat) {
  std::string Why;
  if (!OnExfat(Install, Why) || !OnExfat(Settings, Why)) GTEST_SKIP() << Why;
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe.old", Program("old"));
  Put("brelwick.exe~", Program("new"));
  Put("dorn.exe.old", Program("d-old"));
  WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
  const RunResult R = Run({"brelwick"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, DornRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("new")},
                                  {"brelwick.exe.old", Program("cur")},
                                  {"dorn.exe", Program("d-old")},
                                  {"dorn.exe.old", Program("d-old")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"),
            "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

// A run cut short inside the recovery copy, where the file system has no
// unnamed files (or the system no /proc), leaves the copy's temporary; the
// next run that swaps the program removes it.
TEST_F(EndToEnd, WhatARunCutShortLeftGoesWithTheNextSwap) {
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));
  Put("brelwick.exe.partial", Program("old").substr(0, 100));
  Put("brelwick.exe.old.partial", Program("older").substr(0, 100));
  EXPECT_EQ(Run({"brelwick"}).ExitStatus, 0);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("cur")}}));
}

// Writes capped by a file-size limit its caller set (ulimit -f) fail halfway,
// as on a full disk; the signal the system sends for it does not end the run.
// A failed recovery copy leaves no executable, and the run goes on to the
// swap, the key and the start.
TEST_F(EndToEnd, RecoveryCopyThatFailsHalfwayLeavesNoExecutable) {
  const std::string Old = Program("old") + std::string(1 << 20, '\0');
  Put("brelwick.exe.old", Old);
  RunResult R = Run({}, "", 64 << 10);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered);
  EXPECT_EQ(ListFolder(Install), (std::vector<std::string>{"brelwick.exe.old", "updater"}));

  Put("brelwick.exe~", Program("new"));
  R = Run({"brelwick"}, "", 64 << 10);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Old}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

TEST_F(EndToEnd, SettingsWriteThatFailsHalfwayLeavesTheFileAsItWas) {
  const std::string Big = "[update]\r\n" + std::string(256 << 10, ';') + "\r\n";
  WriteFile(Settings + "/user.ini", Big);
  Put("dorn.exe", Program("d"));
  const RunResult R = Run({"dorn"}, "", 64 << 10);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.ExitStatus, 1);
  EXPECT_EQ(R.Errors, "updater: Unable to write to " + Settings + "/user.ini\n");
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), Big);
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_TRUE(NothingStarted());
}

// Both programs hand their updates over at the same moment: two updaters,
// one for each, started together from a barrier. brelwick has a staged
// update, and in every other round its executable is missing, so that both
// runs restore it while one swaps it. Each sets its key in the one user.ini
// (large enough that each write takes a while). Afterwards the new version
// is in place and the old one its backup, both keys are set, both programs
// are started, neither run reports an error, only the run that restored the
// executable tells of it, and nothing is left beside the file. 200 rounds,
// each with a home of its own (20 in the sanitizers' build, whose runs start
// ten times slower).
TEST_F(EndToEnd, TwoUpdatersAtOnce) {
  const std::string Padding = "[ui]\r\n" + std::string(256 << 10, ';') + "\r\n";
  constexpr int Rounds = testing::SanitizedBuild ? 20 : 200;
  const auto HomeOf = [&](int Round) { return Root / ("round-" + std::to_string(Round)); };
  for (int Round = 0; Round < Rounds; ++Round) {
    std::filesystem::create_directories(HomeOf(Round) + "/Documents/tolvimera");
    std::filesystem::create_directories(HomeOf(Round) + "/records");
    WriteFile(HomeOf(Round) + "/Documents/tolvimera/user.ini",
              Padding + "[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n");
  }
  for (int Round = 0; Round < Rounds; ++Round) {
    const bool Missing = Round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(Round) + (Missing ? ", brelwick.exe missing" : ""));
    for (const std::string& Name : ListFolder(Install))
      if (Name != "updater") std::filesystem::remove(Install + "/" + Name);
    if (!Missing) Put("brelwick.exe", Program("b-cur"));
    Put("brelwick.exe.old", Program("b-old"));
    Put("brelwick.exe~", Program("b-new"));
    Put("dorn.exe", Program("d"));
    const std::string RoundHome = HomeOf(Round);
    std::vector<RunOptions> Both;
    for (const char* Target : {"brelwick", "dorn"}) {
      RunOptions O = Options({Target});
      O.Environment = {"HOME=" + RoundHome, "XDG_CONFIG_HOME=" + RoundHome + "/.config",
                       "FIXTURE_RECORDS=" + RoundHome + "/records", "PATH=/usr/bin:/bin"};
      O.CountStarted = false;  // two runs at once: each waits for its own alone
      Both.push_back(O);
    }
    const std::vector<RunResult> Results = RunTogether(Install + "/updater", Both);

    // The run that restored the missing executable says so; no other run
    // tells of a restore.
    int Told = 0;
    for (const RunResult& R : Results) {
      EXPECT_EQ(R.ExitStatus, 0);
      EXPECT_TRUE(R.Errors == "" || R.Errors == BrelwickRecovered) << R.Errors;
      Told += R.Errors == BrelwickRecovered;
    }
    EXPECT_EQ(Told, Missing ? 1 : 0);
    EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-new")},
                                    {"brelwick.exe.old", Program(Missing ? "b-old" : "b-cur")},
                                    {"dorn.exe", Program("d")}}));
    EXPECT_EQ(ReadFile(RoundHome + "/Documents/tolvimera/user.ini"),
              Padding + "[update]\r\nbrelwick_restart=N\r\ndorn_restart=N\r\n");
    EXPECT_EQ(ListFolder(RoundHome + "/Documents/tolvimera"), std::vector<std::string>{"user.ini"});
    // Both programs started from the install folder; each has said so
    // before the next round replaces their files.
    std::vector<std::string> Started = WaitForRecords(RoundHome + "/records", 2, 10);
    std::sort(Started.begin(), Started.end());
    EXPECT_EQ(Started, (std::vector<std::string>{StartedFromInstall("brelwick.exe"),
                                                 StartedFromInstall("dorn.exe")}));
  }
}

// Another run of ours holds the install folder (it is putting brelwick's new
// executable in place) while this run finds brelwick.exe missing: once the
// folder is its own, this run looks again and leaves the new executable be,
// never copying the backup over it.
TEST_F(EndToEnd, AnotherRunsNewExecutableIsNotUndone) {
  Put("brelwick.exe.old", Program("b-old"));
  Put("dorn.exe", Program("d"));
  const int Held = ::open(Install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(Held, LOCK_EX), 0);
  RunResult R;
  std::thread Run([&] { R = RunProgram(Install + "/updater", Options({"dorn"})); });
  // Long enough for the run to find brelwick.exe missing and wait: had it
  // not got that far, it finds the new executable and restores nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Put("brelwick.exe", Program("b-new"));
  ::close(Held);
  Run.join();
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "") << "told of a restore it did not make";
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-new")},
                                  {"brelwick.exe.old", Program("b-old")},
                                  {"dorn.exe", Program("d")}}));
}

}  // namespace
}  // namespace updater
