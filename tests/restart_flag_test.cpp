/*
 * Checks SetRestartFlagAndRelaunch against a RecordingPlatform rooted at a temporary documents
 * folder. When tolvimera/user.ini exists, the target's restart key turns from Y to N and one
 * launch of the target's executable, run in the install folder, is recorded. When the settings
 * folder is missing, a SettingsWriteError names the file, nothing starts, and nothing is created.
 */
#include "steps/steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/run.h"
#include "tests/support/install_folder.h"
#include "tests/support/recording_platform.h"

namespace updater {
namespace {

using testing::Folder;
using testing::InstallFolder;
using testing::RecordingPlatform;
using testing::TempDir;
using testing::WriteFile;

const Target& Brelwick = Targets[0];
const Target& Dorn = Targets[1];

TEST(RestartFlag, SetsTheKeyThenStartsTheTargetFromTheInstallFolder) {
  TempDir Documents;
  ::mkdir((Documents / "tolvimera").c_str(), 0755);
  WriteFile(Documents / "tolvimera/user.ini", "[update]\r\ndorn_restart=Y\r\n");
  InstallFolder Install(Folder{{"dorn.exe", "d"}});
  RecordingPlatform P(Documents.Path());

  SetRestartFlagAndRelaunch(P, Install.ExePath(), Dorn);

  EXPECT_EQ(testing::ReadFile(Documents / "tolvimera/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  // Each launch is recorded as the program's path, then "in", then the working folder.
  EXPECT_EQ(P.Opened,
            std::vector<std::string>{Install.ExePath() + "dorn.exe in " + Install.ExePath()});
}

TEST(RestartFlag, MissingSettingsFolderRaisesAndStartsNothing) {
  TempDir Documents;
  InstallFolder Install(Folder{{"brelwick.exe", "b"}});
  RecordingPlatform P(Documents.Path() + "/");  // a trailing delimiter is not doubled
  try {
    SetRestartFlagAndRelaunch(P, Install.ExePath(), Brelwick);
    FAIL() << "no error raised";
  } catch (const SettingsWriteError& Error) {
    EXPECT_EQ(std::string(Error.what()),
              "Unable to write to " + Documents.Path() + "/tolvimera/user.ini");
  }
  EXPECT_TRUE(P.Opened.empty());
  // An empty documents folder shows that the failed write created neither the tolvimera folder nor
  // user.ini.
  EXPECT_TRUE(testing::ListFolder(Documents.Path()).empty());
}

}  // namespace
}  // namespace updater
