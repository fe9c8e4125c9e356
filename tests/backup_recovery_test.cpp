/*
 * Tests RestoreFromBackup on a real install folder. Each case lays out files, calls it for
 * brelwick, and compares two things: the value it returns, which says whether the user is to be
 * told of a restore, and what the folder holds afterward. The table covers these layouts: an
 * executable present, no backup, a folder standing in for either file, and a missing executable.
 * Further tests check that a restored copy keeps the backup's permission bits, that a failed copy
 * still returns true, and that an executable appearing while the folder lock is awaited is left as
 * found.
 */
#include "steps/steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/texts.h"
#include "tests/support/faulty_files.h"
#include "tests/support/install_folder.h"
#include "tests/support/skipping_clock_files.h"

namespace updater {
namespace {

using testing::FaultyFiles;
using testing::Folder;
using testing::InstallFolder;
using testing::SkippingClockFiles;
using testing::WrappedFiles;
using testing::WriteFile;

const Target& Brelwick = Targets[0];
const Target& Dorn = Targets[1];

struct RecoveryCase {
  const char* Name;
  Folder Before;
  Folder After;
  bool Told;  // whether the user is to be told of a restore
};

// Lets gtest name a failing case by its Name alone instead of printing both folders.
void PrintTo(const RecoveryCase& C, std::ostream* Out) { *Out << C.Name; }

class BackupRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(BackupRecovery, RestoresOnlyAMissingExecutable) {
  InstallFolder Install(GetParam().Before);
  SkippingClockFiles Files;
  // Only brelwick's files matter here, so BothMissing, which lays only dorn's backup, leaves
  // brelwick with neither file: nothing is restored and nothing told.
  EXPECT_EQ(RestoreFromBackup(Files, Install.ExePath(), Brelwick), GetParam().Told);
  EXPECT_EQ(Install.Now(), GetParam().After);
}

// After differs from Before only in CurrentMissing: the backup's content is copied to
// brelwick.exe, and the staged brelwick.exe~ is left as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupRecovery,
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

TEST(BackupRecovery, KeepsTheBackupsPermissionBits) {
  InstallFolder Install(Folder{{"brelwick.exe.old", "old"}});
  ::chmod((Install / "brelwick.exe.old").c_str(), 0751);
  SkippingClockFiles Files;
  EXPECT_TRUE(RestoreFromBackup(Files, Install.ExePath(), Brelwick));
  struct stat Info;
  ASSERT_EQ(::stat((Install / "brelwick.exe").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0751u);
}

TEST(BackupRecovery, AFailedCopyIsStillToldOf) {
  InstallFolder Install(Folder{{"dorn.exe.old", "old"}});
  SkippingClockFiles Real;
  FaultyFiles Files(Real);
  // The first call FaultyFiles knows as "temporary" fails, so dorn.exe never appears, yet the call
  // still returns true.
  Files.FailCall["temporary"] = 1;
  EXPECT_TRUE(RestoreFromBackup(Files, Install.ExePath(), Dorn));
  EXPECT_EQ(Install.Now(), (Folder{{"dorn.exe.old", "old"}}));
}

// Another run of ours puts the executable in place while this one waits for
// the folder: once the folder is held, the executable is there; it is left
// as it is, and the user is told of no restore.
TEST(BackupRecovery, ExecutablePutInPlaceWhileWaitingIsLeftAndNotToldOf) {
  InstallFolder Install(Folder{{"brelwick.exe.old", "old"}});
  SkippingClockFiles Real;
  struct OtherRunFirst : WrappedFiles {
    using WrappedFiles::WrappedFiles;
    std::string Put;
    // Writes the executable just before passing the lock request on, so it is there by the time
    // RestoreFromBackup holds the folder and looks again.
    Opened<FolderHold> LockFolder(const NativeString& Held) override {
      WriteFile(Put, "new");
      return WrappedFiles::LockFolder(Held);
    }
  } Files(Real);
  Files.Put = Install / "brelwick.exe";
  EXPECT_FALSE(RestoreFromBackup(Files, Install.ExePath(), Brelwick));
  EXPECT_EQ(Install.Now(), (Folder{{"brelwick.exe", "new"}, {"brelwick.exe.old", "old"}}));
}

}  // namespace
}  // namespace updater
