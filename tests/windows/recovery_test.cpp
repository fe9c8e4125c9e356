// The recovery of a missing executable from its backup copy, told to the
// user in a notice that waits for its OK.
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"

namespace updater::windows_testing {
namespace {

using WindowsRecovery = InstallFolderTest;

// Both executables missing: two notices, brelwick's first, each shown once
// its program is back and waiting for its OK (dorn.exe is restored only once
// the first is closed); nothing is started without an argument.
TEST_F(WindowsRecovery, BothTargetsInOrder) {
  Put(L"brelwick.exe.old", Program("b-old"));
  Put(L"dorn.exe.old", Program("d-old"));
  const RunResult R = Run(L"");
  EXPECT_EQ(R.ExitStatus, 0u);
  ASSERT_EQ(R.Notices, (std::vector<Notice>{Told(BrelwickRecovered), Told(DornRecovered)}));
  EXPECT_EQ(R.Notices[0].InstallThen, (Folder{{"brelwick.exe", "<program b-old>"},
                                              {"brelwick.exe.old", "<program b-old>"},
                                              {"dorn.exe.old", "<program d-old>"}}));
  const Folder Restored{{"brelwick.exe", "<program b-old>"},
                        {"brelwick.exe.old", "<program b-old>"},
                        {"dorn.exe", "<program d-old>"},
                        {"dorn.exe.old", "<program d-old>"}};
  EXPECT_EQ(R.Notices[1].InstallThen, Restored);
  EXPECT_EQ(InstallNow(), Restored);
  EXPECT_EQ(R.Programs, std::vector<Started>{});
}

// The executable of the program named is missing: restored, told, then the
// staged update swapped in, and the program started only after the notice
// (no program of the run had recorded itself as one of the processes
// started by the time the box was shown).
TEST_F(WindowsRecovery, ThenTheSwap) {
  Put(L"dorn.exe.old", Program("old"));
  Put(L"dorn.exe~", Program("new"));
  const RunResult R = Run(L" dorn");
  EXPECT_EQ(R.ExitStatus, 0u);
  ASSERT_EQ(R.Notices, std::vector<Notice>{Told(DornRecovered)});
  EXPECT_EQ(InstallNow(),
            (Folder{{"dorn.exe", "<program new>"}, {"dorn.exe.old", "<program old>"}}));
  EXPECT_EQ(Ini(), "[update]\r\ndorn_restart=N\r\n");
  ASSERT_EQ(R.Programs, std::vector<Started>{FromInstall(L"dorn.exe")});
  // It is known to the run by the id it recorded: it would be among those
  // started by the notice, had it started before.
  EXPECT_TRUE(R.Processes.contains(R.Programs[0].Process));
  EXPECT_EQ(StartedBefore(R.Notices[0], R), std::vector<Started>{});
}

// A folder holds the executable's name: it is the user's, neither replaced
// nor removed; the copy fails, the user is told all the same, and no
// temporary is left.
TEST_F(WindowsRecovery, FolderNamedLikeTheExecutable) {
  MakeFolders(Install + L"\\brelwick.exe");
  Put(L"brelwick.exe.old", Program("old"));
  const RunResult R = Run(L"");
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{Told(BrelwickRecovered)});
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", "<folder>"}, {"brelwick.exe.old", "<program old>"}}));
}

// A read-only backup copy is restored read-only, as a plain copy would be:
// the copy takes the attribute only once it is written and flushed, which
// Windows refuses a read-only file. (Wine run by root writes read-only files
// all the same; the Linux-driven WineUser test runs this as a user.)
TEST_F(WindowsRecovery, ReadOnlyBackupIsRestoredReadOnly) {
  Put(L"brelwick.exe.old", Program("old"));
  ::SetFileAttributesW((Install + L"\\brelwick.exe.old").c_str(), FILE_ATTRIBUTE_READONLY);
  const RunResult R = Run(L"");
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{Told(BrelwickRecovered)});
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", "<program old>"}, {"brelwick.exe.old", "<program old>"}}));
  EXPECT_NE(AttributesOf(Install + L"\\brelwick.exe") & FILE_ATTRIBUTE_READONLY, 0u);
}

}  // namespace
}  // namespace updater::windows_testing
