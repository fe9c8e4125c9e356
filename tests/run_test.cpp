#include "app/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/files.h"
#include "tests/support/recording_platform.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::RecordingPlatform;
using testing::Snapshot;
using testing::TempDir;
using testing::WriteFile;
using Folder = std::map<std::string, std::string>;

// A run over a real install folder and settings folder, with recorded notices and launches.
class Run : public ::testing::Test {
 protected:
  Run() : P(Documents.Path()) {
    ::mkdir((Documents / "tolvimera").c_str(), 0755);
    P.Executable = Install / "updater";
  }
  void Lay(const Folder& Files) {
    for (const auto& [Name, Content] : Files) WriteFile(Install / Name, Content);
  }
  std::string Ini() const { return ReadFile(Documents / "tolvimera/user.ini"); }

  TempDir Install;
  TempDir Documents;
  RecordingPlatform P;
};

TEST_F(Run, FindTargetComparesExactly) {
  EXPECT_EQ(FindTarget("brelwick"), &Targets[0]);
  EXPECT_EQ(FindTarget("dorn"), &Targets[1]);
  for (const char* Other :
       {"Brelwick", "BRELWICK", "brelwick.exe", "brelwick ", " dorn", "", "dor"})
    EXPECT_EQ(FindTarget(Other), nullptr) << '"' << Other << '"';
  EXPECT_EQ(FindTarget(std::string("dorn\0", 5)), nullptr);
}

TEST_F(Run, BothRecoveriesInOrderThenTheSwapOfTheSelectedTarget) {
  Lay({{"brelwick.exe.old", "b-old"}, {"brelwick.exe~", "b-new"}, {"dorn.exe.old", "d-old"}});
  P.Args = {"brelwick", "dorn"};
  EXPECT_EQ(RunUpdater(P), 0);
  EXPECT_EQ(P.Notices, (std::vector<std::string>{std::string(Targets[0].RecoveryNotice),
                                                 std::string(Targets[1].RecoveryNotice)}));
  // brelwick was restored, then rotated in the same run; dorn only restored.
  EXPECT_EQ(Snapshot(Install.Path()), (Folder{{"brelwick.exe", "b-new"},
                                              {"brelwick.exe.old", "b-old"},
                                              {"dorn.exe", "d-old"},
                                              {"dorn.exe.old", "d-old"}}));
  EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(P.Opened,
            std::vector<std::string>{Install / "brelwick.exe in " + Install.Path() + "/"});
}

TEST_F(Run, NothingSelectedEndsAfterTheRecoveries) {
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{}, {"BRELWICK"}, {"dorn.exe"}, {"", "dorn"}}) {
    Lay({{"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}});
    P.Args = Args;
    EXPECT_EQ(RunUpdater(P), 0);
    EXPECT_EQ(Snapshot(Install.Path()),
              (Folder{{"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}}));
  }
  EXPECT_TRUE(P.Notices.empty());
  EXPECT_TRUE(P.Opened.empty());
  EXPECT_FALSE(testing::Exists(Documents / "tolvimera/user.ini"));
}

TEST_F(Run, StoppedSwapWritesAndStartsNothing) {
  Lay({{"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}});
  P.Args = {"dorn"};
  P.FailCall["delete"] = 1;
  EXPECT_EQ(RunUpdater(P), 0);
  EXPECT_EQ(P.Notices, std::vector<std::string>{std::string(Targets[1].DeletionFailureNotice)});
  EXPECT_TRUE(P.Opened.empty());
  EXPECT_FALSE(testing::Exists(Documents / "tolvimera/user.ini"));
}

TEST_F(Run, FailedSettingsWriteIsReportedWithStatusOne) {
  ::rmdir((Documents / "tolvimera").c_str());
  Lay({{"dorn.exe", "d"}, {"dorn.exe~", "s"}});
  P.Args = {"dorn"};
  EXPECT_EQ(RunProcess(P), 1);
  EXPECT_EQ(P.Reported, std::vector<std::string>{"Unable to write to " + Documents.Path() +
                                                 "/tolvimera/user.ini"});
  EXPECT_TRUE(P.Opened.empty());
  EXPECT_EQ(Snapshot(Install.Path()), (Folder{{"dorn.exe", "s"}, {"dorn.exe.old", "d"}}));
}

}  // namespace
}  // namespace updater
