#include "steps/steps.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

const Target& Brelwick = Targets[0];

struct SwapCase {
  const char* Name;
  Folder Before;
  std::map<std::string, int> FailCall;
  Folder After;
  SwapOutcome Outcome;
};

void PrintTo(const SwapCase& C, std::ostream* Out) { *Out << C.Name; }

class StagedSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(StagedSwap, RotatesTheStagedExecutableIntoPlace) {
  InstallFolder Install(GetParam().Before);
  SkippingClockFiles Real;
  FaultyFiles Files(Real);
  Files.FailCall = GetParam().FailCall;
  EXPECT_EQ(SwapStaged(Files, Install.ExePath(), Brelwick), GetParam().Outcome);
  EXPECT_EQ(Install.Now(), GetParam().After);
}

const Folder AllThree{
    {"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, StagedSwap,
    ::testing::Values(
        SwapCase{"AllThree",
                 AllThree,
                 {},
                 {{"brelwick.exe", "new"}, {"brelwick.exe.old", "cur"}},
                 SwapOutcome::GoOn},
        SwapCase{"NoBackup",
                 {{"brelwick.exe", "cur"}, {"brelwick.exe~", "new"}},
                 {},
                 {{"brelwick.exe", "new"}, {"brelwick.exe.old", "cur"}},
                 SwapOutcome::GoOn},
        SwapCase{"NoStaged",
                 {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}},
                 {},
                 {{"brelwick.exe", "cur"}},
                 SwapOutcome::GoOn},
        SwapCase{"StagedOnly",
                 {{"brelwick.exe~", "new"}},
                 {},
                 {{"brelwick.exe", "new"}},
                 SwapOutcome::GoOn},
        // Its restore failed, or never ran: the backup copy is all there is of the program.
        SwapCase{"BackupIsTheOnlyCopy",
                 {{"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}},
                 {},
                 {{"brelwick.exe", "new"}, {"brelwick.exe.old", "old"}},
                 SwapOutcome::GoOn},
        SwapCase{"BackupIsTheOnlyCopyBesideAFolder",
                 {{"brelwick.exe", "<folder>"}, {"brelwick.exe.old", "old"}},
                 {},
                 {{"brelwick.exe", "<folder>"}, {"brelwick.exe.old", "old"}},
                 SwapOutcome::GoOn},
        SwapCase{
            "OtherTargetUntouched",
            {{"brelwick.exe~", "new"},
             {"dorn.exe", "d"},
             {"dorn.exe.old", "o"},
             {"dorn.exe~", "s"}},
            {},
            {{"brelwick.exe", "new"}, {"dorn.exe", "d"}, {"dorn.exe.old", "o"}, {"dorn.exe~", "s"}},
            SwapOutcome::GoOn},
        // No deletion is tried for a folder; both renames then find their names taken.
        SwapCase{
            "FolderNamedLikeBackup",
            {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "<folder>"}, {"brelwick.exe~", "new"}},
            {},
            {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "<folder>"}, {"brelwick.exe~", "new"}},
            SwapOutcome::GoOn},
        SwapCase{"DeletionFails", AllThree, {{"delete", 1}}, AllThree, SwapOutcome::Stop},
        SwapCase{"FirstRenameFails",
                 AllThree,
                 {{"rename", 1}},
                 {{"brelwick.exe", "cur"}, {"brelwick.exe~", "new"}},
                 SwapOutcome::GoOn},
        // The old program goes back under its name rather than leave none.
        SwapCase{"SecondRenameFails",
                 AllThree,
                 {{"rename", 2}},
                 {{"brelwick.exe", "cur"}, {"brelwick.exe~", "new"}},
                 SwapOutcome::GoOn}),
    [](const auto& Info) { return Info.param.Name; });

// Where renames cannot refuse to replace a file, a rename is a new link and
// the old name's removal; cut between the two, it leaves the executable and
// its backup copy one file under two names. The next swap takes that for
// the rename it is, and goes on: the new version in place, the old one kept.
TEST_F(StagedSwap, ARenameCutBetweenItsLinkAndItsUnlinkIsFinished) {
  InstallFolder Install({{"brelwick.exe", "cur"}, {"brelwick.exe~", "new"}});
  ASSERT_EQ(::link((Install / "brelwick.exe").c_str(), (Install / "brelwick.exe.old").c_str()), 0);
  SkippingClockFiles Files;
  EXPECT_EQ(SwapStaged(Files, Install.ExePath(), Brelwick), SwapOutcome::GoOn);
  EXPECT_EQ(Install.Now(), (Folder{{"brelwick.exe", "new"}, {"brelwick.exe.old", "cur"}}));
}

}  // namespace
}  // namespace updater
