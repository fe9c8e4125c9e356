/*
 * Tests the steps behind a restart one at a time. SettingsFolder turns a documents path into its
 * tolvimera folder. SetRestartKey rewrites the target's key in user.ini there and returns whether
 * it could. StartTarget asks the system to run the target's executable from the install folder and
 * hands back the system's reason when that fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/texts.h"
#include "steps/steps.h"
#include "tests/support/install_folder.h"
#include "tests/support/recording_system.h"
#include "tests/support/skipping_clock_files.h"

namespace updater {
namespace {

using testing::Folder;
using testing::InstallFolder;
using testing::RecordingSystem;
using testing::SkippingClockFiles;
using testing::TempDir;
using testing::WriteFile;

const Target& Brelwick = Targets[0];
const Target& Dorn = Targets[1];

TEST(RestartKey, IsSetInTheSettingsFolderInDocuments) {
  TempDir Documents;
  ::mkdir((Documents / "tolvimera").c_str(), 0755);
  WriteFile(Documents / "tolvimera/user.ini", "[update]\r\ndorn_restart=Y\r\n");
  // A trailing delimiter is not doubled.
  for (const std::string& Given : {Documents.Path(), Documents.Path() + "/"}) {
    // On the second pass the key is already N, and the call must still return true and leave the
    // same bytes.
    const NativeString IniPath = SettingsFolder(Given);
    EXPECT_EQ(IniPath, Documents / "tolvimera/");
    SkippingClockFiles Files;
    EXPECT_TRUE(SetRestartKey(Files, IniPath, Dorn, AnsiCodePage::Bytes()));
    EXPECT_EQ(testing::ReadFile(Documents / "tolvimera/user.ini"),
              "[update]\r\ndorn_restart=N\r\n");
  }
}

TEST(RestartKey, AMissingSettingsFolderIsNotMade) {
  TempDir Documents;
  SkippingClockFiles Files;
  // With no tolvimera folder, SetRestartKey returns false rather than making the folder or the
  // file.
  EXPECT_FALSE(
      SetRestartKey(Files, SettingsFolder(Documents.Path()), Brelwick, AnsiCodePage::Bytes()));
  EXPECT_TRUE(testing::ListFolder(Documents.Path()).empty());
}

TEST(StartTarget, StartsTheCurrentExecutableFromTheInstallFolder) {
  InstallFolder Install(Folder{{"dorn.exe", "d"}});
  RecordingSystem Sys;
  // The answer is a failure, so the test shows that the system's reason comes back unchanged while
  // the launch is still recorded once.
  Sys.Answer = StartResult{false, false, "No such file or directory"};
  EXPECT_EQ(StartTarget(Sys, Install.ExePath(), Dorn).Reason, "No such file or directory");
  EXPECT_EQ(Sys.Started,
            std::vector<std::string>{Install.ExePath() + "dorn.exe in " + Install.ExePath()});
}

}  // namespace
}  // namespace updater
