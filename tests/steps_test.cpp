/*
 * Tests the three update steps (RecoverBackup, SwapStaged and SetRestartFlagAndRelaunch) against a
 * real temporary install folder. Each test runs one step with a RecordingPlatform, then compares
 * the folder's contents with what it expects, along with the notices, launches or error the
 * platform was left with. InstallFolder lays out a folder from a name-to-content map and reads it
 * back in the same shape. That lets each parameterized case be just a before map, an after map and
 * the expected messages. FailCall on the platform chooses which call fails, and that is how the
 * failure cases are driven.
 */
#include "steps/steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/run.h"
#include "tests/support/files.h"
#include "tests/support/recording_platform.h"

namespace updater {
namespace {

using testing::RecordingPlatform;
using testing::Snapshot;
using testing::TempDir;
using testing::WriteFile;
using Folder = std::map<std::string, std::string>;

// The cases spell out names such as brelwick.exe and dorn.exe, so they rely on Targets[0] and
// Targets[1] naming those executables.
const Target& Brelwick = Targets[0];
const Target& Dorn = Targets[1];

// Lays out Files in a fresh install folder; "<folder>" makes a folder.
class InstallFolder {
 public:
  // Each map entry becomes one entry of the fresh folder. Content "<folder>" makes an empty
  // directory with mode 0755; anything else makes a regular file holding exactly that content.
  explicit InstallFolder(const Folder& Files) {
    for (const auto& [Name, Content] : Files) {
      if (Content == "<folder>") {
        ::mkdir((Dir / Name).c_str(), 0755);
      } else {
        WriteFile(Dir / Name, Content);
      }
    }
  }
  // The install folder as the steps take it, with its trailing delimiter.
  std::string ExePath() const { return Dir.Path() + "/"; }
  // Reads the folder back in the same shape that Before and After use: every entry by name, a
  // regular file as its content, and anything else as "<folder>".
  Folder Now() const { return Snapshot(Dir.Path()); }
  // Full path of Name inside the folder, for the tests that chmod, stat or write one file
  // directly.
  std::string operator/(const std::string& Name) const { return Dir / Name; }

 private:
  // Owns the folder, which is removed with everything in it when the InstallFolder goes out of
  // scope, so each case starts empty.
  TempDir Dir;
};

// --- Backup recovery ---

struct RecoveryCase {
  const char* Name;
  Folder Before;
  Folder After;
  // Whether the run must show exactly one message, the target's RecoveryNotice; false expects no
  // message at all.
  bool Notice;
};

// Makes gtest print the case's Name instead of a byte dump of the struct.
void PrintTo(const RecoveryCase& C, std::ostream* Out) { *Out << C.Name; }

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

// Notices are compared as a whole vector, so a case expecting the notice also fails if it is shown
// twice or alongside another message.
TEST_P(RecoveryTest, RestoresOnlyAMissingExecutable) {
  InstallFolder Install(GetParam().Before);
  RecordingPlatform P;
  RecoverBackup(P, Install.ExePath(), Brelwick);
  EXPECT_EQ(Install.Now(), GetParam().After);
  const std::vector<std::string> Expected =
      GetParam().Notice ? std::vector<std::string>{std::string(Brelwick.RecoveryNotice)}
                        : std::vector<std::string>{};
  EXPECT_EQ(P.Notices, Expected);
}

// The last argument names each test after its case's Name, so these names must be unique and made
// of characters valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryTest,
    ::testing::Values(
        RecoveryCase{"CurrentPresent",
                     {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}},
                     {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}},
                     false},
        RecoveryCase{
            "CurrentPresentNoBackup", {{"brelwick.exe", "cur"}}, {{"brelwick.exe", "cur"}}, false},
        RecoveryCase{
            "BothMissing", {{"dorn.exe.old", "other"}}, {{"dorn.exe.old", "other"}}, false},
        RecoveryCase{
            "CurrentMissing",
            {{"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}},
            {{"brelwick.exe", "old"}, {"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}},
            true},
        // A folder is no executable: the copy is tried, fails, and the user is told anyway.
        RecoveryCase{"FolderNamedLikeCurrent",
                     {{"brelwick.exe", "<folder>"}, {"brelwick.exe.old", "old"}},
                     {{"brelwick.exe", "<folder>"}, {"brelwick.exe.old", "old"}},
                     true},
        RecoveryCase{"FolderNamedLikeBackup",
                     {{"brelwick.exe.old", "<folder>"}},
                     {{"brelwick.exe.old", "<folder>"}},
                     false}),
    [](const auto& Info) { return Info.param.Name; });

// Recovery must give the restored executable the backup's mode. 0751 differs from the modes a
// freshly written file usually gets, and only the low twelve bits (permissions plus setuid, setgid
// and sticky) are compared.
TEST(RecoveryTest, KeepsTheBackupsPermissionBits) {
  InstallFolder Install(Folder{{"brelwick.exe.old", "old"}});
  ::chmod((Install / "brelwick.exe.old").c_str(), 0751);
  RecordingPlatform P;
  RecoverBackup(P, Install.ExePath(), Brelwick);
  struct stat Info;
  ASSERT_EQ(::stat((Install / "brelwick.exe").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0751u);
}

// The only copy call fails, so no dorn.exe appears, yet Dorn's own RecoveryNotice is still the
// single expected message.
TEST(RecoveryTest, FailedCopyStillTellsTheUser) {
  InstallFolder Install(Folder{{"dorn.exe.old", "old"}});
  RecordingPlatform P;
  // FailCall maps an operation kind to the 1-based call of that kind that fails; 1 makes the first
  // copy fail.
  P.FailCall["copy"] = 1;
  RecoverBackup(P, Install.ExePath(), Dorn);
  EXPECT_EQ(Install.Now(), (Folder{{"dorn.exe.old", "old"}}));
  EXPECT_EQ(P.Notices, std::vector<std::string>{std::string(Dorn.RecoveryNotice)});
}

// Another run of ours puts the executable in place while this one waits for
// the folder: once the folder is held, the executable is there; it is left
// as it is, and the user is told of no restore.
TEST(RecoveryTest, ExecutablePutInPlaceWhileWaitingIsLeftAndNotToldOf) {
  InstallFolder Install(Folder{{"brelwick.exe.old", "old"}});
  // The file is written inside HoldFolder, before the base lock is returned. So the test passes
  // only if RecoverBackup looks for the executable again once it holds the folder.
  struct OtherRunFirst : RecordingPlatform {
    std::string Put;
    FolderLock HoldFolder(const NativeString& Held) override {
      WriteFile(Put, "new");
      return RecordingPlatform::HoldFolder(Held);
    }
  } P;
  P.Put = Install / "brelwick.exe";
  RecoverBackup(P, Install.ExePath(), Brelwick);
  // The content "new" rather than "old" shows that the backup was not copied over the executable
  // that appeared.
  EXPECT_EQ(Install.Now(), (Folder{{"brelwick.exe", "new"}, {"brelwick.exe.old", "old"}}));
  EXPECT_EQ(P.Notices, std::vector<std::string>{});
}

// --- Staged swap ---

struct SwapCase {
  const char* Name;
  Folder Before;
  std::map<std::string, int> FailCall;
  Folder After;
  SwapOutcome Outcome;
  // Whether Brelwick's DeletionFailureNotice must be the single message shown; only DeletionFails
  // expects it, together with SwapOutcome::Stop.
  bool DeletionNotice;
};

void PrintTo(const SwapCase& C, std::ostream* Out) { *Out << C.Name; }

class SwapTest : public ::testing::TestWithParam<SwapCase> {};

// Each case runs one swap on a fresh folder. The returned outcome, the folder afterwards and the
// exact list of notices must all match.
TEST_P(SwapTest, RotatesTheStagedExecutableIntoPlace) {
  InstallFolder Install(GetParam().Before);
  RecordingPlatform P;
  P.FailCall = GetParam().FailCall;
  EXPECT_EQ(SwapStaged(P, Install.ExePath(), Brelwick), GetParam().Outcome);
  EXPECT_EQ(Install.Now(), GetParam().After);
  const std::vector<std::string> Expected =
      GetParam().DeletionNotice
          ? std::vector<std::string>{std::string(Brelwick.DeletionFailureNotice)}
          : std::vector<std::string>{};
  EXPECT_EQ(P.Notices, Expected);
}

// Current, backup and staged copies all present, each with distinct content, so the after-state
// shows which file ended up under which name.
const Folder AllThree{
    {"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}};

// The expectations trace the swap's order. First the old backup is deleted, then the executable is
// renamed to .old, then the ~ file is renamed to the executable. In AllThree, "cur" moves to
// brelwick.exe.old and "new" to brelwick.exe. FirstRenameFails stops after the deletion. In
// SecondRenameFails, "cur" comes back under brelwick.exe.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwapTest,
    ::testing::Values(
        SwapCase{"AllThree",
                 AllThree,
                 {},
                 {{"brelwick.exe", "new"}, {"brelwick.exe.old", "cur"}},
                 SwapOutcome::GoOn,
                 false},
        SwapCase{"NoBackup",
                 {{"brelwick.exe", "cur"}, {"brelwick.exe~", "new"}},
                 {},
                 {{"brelwick.exe", "new"}, {"brelwick.exe.old", "cur"}},
                 SwapOutcome::GoOn,
                 false},
        SwapCase{"NoStaged",
                 {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}},
                 {},
                 {{"brelwick.exe", "cur"}},
                 SwapOutcome::GoOn,
                 false},
        SwapCase{"StagedOnly",
                 {{"brelwick.exe~", "new"}},
                 {},
                 {{"brelwick.exe", "new"}},
                 SwapOutcome::GoOn,
                 false},
        // Its restore failed, or never ran: the backup copy is all there is of the program.
        SwapCase{"BackupIsTheOnlyCopy",
                 {{"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}},
                 {},
                 {{"brelwick.exe", "new"}, {"brelwick.exe.old", "old"}},
                 SwapOutcome::GoOn,
                 false},
        SwapCase{"BackupIsTheOnlyCopyBesideAFolder",
                 {{"brelwick.exe", "<folder>"}, {"brelwick.exe.old", "old"}},
                 {},
                 {{"brelwick.exe", "<folder>"}, {"brelwick.exe.old", "old"}},
                 SwapOutcome::GoOn,
                 false},
        SwapCase{
            "OtherTargetUntouched",
            {{"brelwick.exe~", "new"},
             {"dorn.exe", "d"},
             {"dorn.exe.old", "o"},
             {"dorn.exe~", "s"}},
            {},
            {{"brelwick.exe", "new"}, {"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}},
            SwapOutcome::GoOn,
            false},
        // No deletion is tried for a folder; both renames then find their names taken.
        SwapCase{
            "FolderNamedLikeBackup",
            {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "<folder>"}, {"brelwick.exe~", "new"}},
            {},
            {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "<folder>"}, {"brelwick.exe~", "new"}},
            SwapOutcome::GoOn,
            false},
        SwapCase{"DeletionFails", AllThree, {{"delete", 1}}, AllThree, SwapOutcome::Stop, true},
        SwapCase{"FirstRenameFails",
                 AllThree,
                 {{"rename", 1}},
                 {{"brelwick.exe", "cur"}, {"brelwick.exe~", "new"}},
                 SwapOutcome::GoOn,
                 false},
        // The old program goes back under its name rather than leave none.
        SwapCase{"SecondRenameFails",
                 AllThree,
                 {{"rename", 2}},
                 {{"brelwick.exe", "cur"}, {"brelwick.exe~", "new"}},
                 SwapOutcome::GoOn,
                 false}),
    [](const auto& Info) { return Info.param.Name; });

// --- Restart flag and relaunch ---

TEST(RestartFlagTest, SetsTheKeyThenStartsTheTargetFromTheInstallFolder) {
  // P is built with Documents.Path(), and the step is expected to rewrite
  // Documents/tolvimera/user.ini.
  TempDir Documents;
  ::mkdir((Documents / "tolvimera").c_str(), 0755);
  // The file uses CRLF line ends and already holds dorn_restart=Y. The expected result therefore
  // shows only the value changed to N, with every other byte unchanged.
  WriteFile(Documents / "tolvimera/user.ini", "[update]\r\ndorn_restart=Y\r\n");
  InstallFolder Install(Folder{{"dorn.exe", "d"}});
  RecordingPlatform P(Documents.Path());

  SetRestartFlagAndRelaunch(P, Install.ExePath(), Dorn);

  EXPECT_EQ(testing::ReadFile(Documents / "tolvimera/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(P.Opened,
            std::vector<std::string>{Install.ExePath() + "dorn.exe in " + Install.ExePath()});
}

TEST(RestartFlagTest, MissingSettingsFolderRaisesAndStartsNothing) {
  TempDir Documents;
  InstallFolder Install(Folder{{"brelwick.exe", "b"}});
  RecordingPlatform P(Documents.Path() + "/");  // a trailing delimiter is not doubled
  try {
    SetRestartFlagAndRelaunch(P, Install.ExePath(), Brelwick);
    // Reached only when the step returns normally; any exception other than SettingsWriteError
    // escapes and fails the test too.
    FAIL() << "no error raised";
  } catch (const SettingsWriteError& Error) {
    EXPECT_EQ(std::string(Error.what()),
              "Unable to write to " + Documents.Path() + "/tolvimera/user.ini");
  }
  // No launch follows the failed write.
  EXPECT_TRUE(P.Opened.empty());
  // The step must not create the missing tolvimera folder, so the documents folder stays empty.
  EXPECT_TRUE(testing::ListFolder(Documents.Path()).empty());
}

}  // namespace
}  // namespace updater
