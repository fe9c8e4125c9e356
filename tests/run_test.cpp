/*
 * Runs RunProcess over real temporary install and settings folders, with a RecordingSystem that
 * collects notices, errors and launches, and FaultyFiles, which can fail chosen file calls. Each
 * test lays files, sets the arguments, then checks the exit status, what the user was told, the
 * install folder, user.ini and the launches.
 */
#include "app/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/texts.h"
#include "tests/support/faulty_files.h"
#include "tests/support/files.h"
#include "tests/support/recording_system.h"
#include "tests/support/skipping_clock_files.h"

namespace updater {
namespace {

using testing::FaultyFiles;
using testing::ReadFile;
using testing::RecordingSystem;
using testing::SkippingClockFiles;
using testing::Snapshot;
using testing::TempDir;
using testing::WriteFile;
using Folder = std::map<std::string, std::string>;

// A run over a real install folder and settings folder, with recorded notices and launches.
class Run : public ::testing::Test {
 protected:
  // Members are built in declaration order, which puts Documents before Sys and Real before Files,
  // so both are ready when passed here.
  Run() : Sys(Documents.Path()), Files(Real) {
    ::mkdir((Documents / "tolvimera").c_str(), 0755);
    Sys.Executable = Install / "updater";
  }
  int RunIt() { return RunProcess(Sys, Files); }
  void Lay(const Folder& Layout) {
    for (const auto& [Name, Content] : Layout) WriteFile(Install / Name, Content);
  }
  std::string Ini() const { return ReadFile(Documents / "tolvimera/user.ini"); }

  TempDir Install;
  TempDir Documents;
  RecordingSystem Sys;
  SkippingClockFiles Real;
  FaultyFiles Files;
};

TEST_F(Run, FindTargetComparesExactly) {
  EXPECT_EQ(FindTarget("brelwick"), &Targets[0]);
  EXPECT_EQ(FindTarget("dorn"), &Targets[1]);
  for (const char* Other :
       {"Brelwick", "BRELWICK", "brelwick.exe", "brelwick ", " dorn", "", "dor"})
    EXPECT_EQ(FindTarget(Other), nullptr) << '"' << Other << '"';
  // A name with a NUL after "dorn" must not match, so the comparison uses the whole string length,
  // not its C string.
  EXPECT_EQ(FindTarget(std::string("dorn\0", 5)), nullptr);
}

TEST_F(Run, BothRecoveriesInOrderThenTheSwapOfTheSelectedTarget) {
  // Neither .exe exists, so each .old is copied back to .exe and dorn.exe holds d-old. The swap
  // then moves brelwick.exe (b-old) to .old and brelwick.exe~ (b-new) into its place.
  Lay({{"brelwick.exe.old", "b-old"}, {"brelwick.exe~", "b-new"}, {"dorn.exe.old", "d-old"}});
  // Only the first argument selects: only brelwick's key is written, and only brelwick is started.
  Sys.Args = {"brelwick", "dorn"};
  EXPECT_EQ(RunIt(), 0);
  EXPECT_EQ(Sys.Notices, (std::vector<std::string>{std::string(Targets[0].RecoveryNotice),
                                                   std::string(Targets[1].RecoveryNotice)}));
  // brelwick was restored, then rotated in the same run; dorn only restored.
  EXPECT_EQ(Snapshot(Install.Path()), (Folder{{"brelwick.exe", "b-new"},
                                              {"brelwick.exe.old", "b-old"},
                                              {"dorn.exe", "d-old"},
                                              {"dorn.exe.old", "d-old"}}));
  EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(Sys.Started,
            std::vector<std::string>{Install / "brelwick.exe in " + Install.Path() + "/"});
}

TEST_F(Run, NothingSelectedEndsAfterTheRecoveries) {
  // An empty argument list, or a first argument that is not exactly a target name, selects
  // nothing, even with dorn second. The ~ file then stays where it is and user.ini is not made.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{}, {"BRELWICK"}, {"dorn.exe"}, {"", "dorn"}}) {
    Lay({{"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}});
    Sys.Args = Args;
    EXPECT_EQ(RunIt(), 0);
    EXPECT_EQ(Snapshot(Install.Path()),
              (Folder{{"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}}));
  }
  EXPECT_TRUE(Sys.Notices.empty());
  EXPECT_TRUE(Sys.Started.empty());
  EXPECT_FALSE(testing::Exists(Documents / "tolvimera/user.ini"));
}

TEST_F(Run, StoppedSwapWritesAndStartsNothing) {
  Lay({{"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}});
  Sys.Args = {"dorn"};
  // A failing delete stops the swap. The exit status stays 0, the only notice is dorn's
  // DeletionFailureNotice, and no key write or launch follows.
  Files.FailCall["delete"] = 1;
  EXPECT_EQ(RunIt(), 0);
  EXPECT_EQ(Sys.Notices, std::vector<std::string>{std::string(Targets[1].DeletionFailureNotice)});
  EXPECT_TRUE(Sys.Started.empty());
  EXPECT_FALSE(testing::Exists(Documents / "tolvimera/user.ini"));
}

TEST_F(Run, FailedSettingsWriteIsReportedWithStatusOne) {
  ::rmdir((Documents / "tolvimera").c_str());
  Lay({{"dorn.exe", "d"}, {"dorn.exe~", "s"}});
  Sys.Args = {"dorn"};
  // With the settings folder removed, the key write fails after the swap, which is kept: dorn.exe
  // holds s and the old file is dorn.exe.old. The run returns 1 and starts nothing.
  EXPECT_EQ(RunIt(), 1);
  EXPECT_EQ(Sys.Errors, std::vector<std::string>{"Unable to write to " + Documents.Path() +
                                                 "/tolvimera/user.ini"});
  EXPECT_TRUE(Sys.Started.empty());
  EXPECT_EQ(Snapshot(Install.Path()), (Folder{{"dorn.exe", "s"}, {"dorn.exe.old", "d"}}));
}

// A program that would not start is told of where the system leaves it to
// us, in the run's own words, and the run still ends with 0; where the
// system tells of it itself, the run says nothing more.
TEST_F(Run, AStartThatFailsIsToldOnlyWhereTheSystemDoesNot) {
  for (const bool SystemTells : {false, true}) {
    Lay({{"dorn.exe", "d"}});
    Sys.Args = {"dorn"};
    // Sys is shared by both passes, so errors from the first pass must be cleared.
    Sys.Errors.clear();
    Sys.Answer = StartResult{false, SystemTells, "Permission denied"};
    EXPECT_EQ(RunIt(), 0);
    EXPECT_EQ(Sys.Errors, SystemTells
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{"Unable to start " +
                                                         Install / "dorn.exe: Permission denied"});
  }
}

}  // namespace
}  // namespace updater
