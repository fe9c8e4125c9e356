// What the user may do in the install and settings folders. Windows checks
// each file's access rules; Wine keeps the rules but checks none of them
// (only the read-only attribute, which it keeps in the Unix permission bits),
// and knows no UAC: under Wine the updater does what these rules forbid.
// Each test checks the Windows behaviour on Windows and Wine's under Wine;
// Wine's with an ordinary Unix user's rights is WineUser's (Linux-driven).
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

using WindowsRights = InstallFolderTest;

const Folder Kept{{"brelwick.exe", "<program cur>"},
                  {"brelwick.exe.old", "<program old>"},
                  {"brelwick.exe~", "<program new>"}};
const Folder Swapped{{"brelwick.exe", "<program new>"}, {"brelwick.exe.old", "<program cur>"}};

// A backup copy the user may not delete (neither the file's rules nor the
// folder's let it): the run stops with its notice and changes nothing.
TEST_F(WindowsRights, BackupCopyTheUserMayNotDelete) {
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe.old", Program("old"));
  Put(L"brelwick.exe~", Program("new"));
  RunResult R;
  {
    const AccessRules FileRules = AccessRules::Deny(Install + L"\\brelwick.exe.old", DELETE);
    const AccessRules FolderRules = AccessRules::Deny(Install, FILE_DELETE_CHILD);
    ASSERT_EQ(FileRules.Refused() + FolderRules.Refused(), "");
    R = Run(L" brelwick");
  }
  EXPECT_EQ(R.ExitStatus, 0u);
  if (UnderWine()) {
    EXPECT_EQ(R.Notices, std::vector<Notice>{});
    EXPECT_EQ(InstallNow(), Swapped);
    EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
  } else {
    EXPECT_EQ(R.Notices, std::vector<Notice>{Told(BrelwickNotDeleted)});
    EXPECT_EQ(InstallNow(), Kept);
    EXPECT_FALSE(Exists(Settings + L"\\user.ini"));
    EXPECT_EQ(R.Programs, std::vector<Started>{});
  }
}

// The programs installed by an administrator (a folder like Program Files,
// which only administrators may change), and the update handed over by an
// administrator's program that runs without elevation: the updater asks for
// none (asInvoker), so under UAC it may not delete the backup copy either,
// and the user is asked to check for administrator rights.
TEST_F(WindowsRights, AdministratorsFolderWithoutElevation) {
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe.old", Program("old"));
  Put(L"brelwick.exe~", Program("new"));
  const HANDLE Token = TokenWithoutElevation();
  ASSERT_NE(Token, nullptr);
  RunResult R;
  {
    const AccessRules FolderRules = AccessRules::AdministratorsOnly(Install);
    ASSERT_EQ(FolderRules.Refused(), "");
    R = Run(L" brelwick", L"", L"", Token);
  }
  ::CloseHandle(Token);
  EXPECT_EQ(R.ExitStatus, 0u);
  if (UnderWine()) {
    EXPECT_EQ(R.Notices, std::vector<Notice>{});
    EXPECT_EQ(InstallNow(), Swapped);
  } else {
    EXPECT_EQ(R.Notices, std::vector<Notice>{Told(BrelwickNotDeleted)});
    EXPECT_EQ(InstallNow(), Kept);
    EXPECT_EQ(R.Programs, std::vector<Started>{});
  }
}

// A settings folder the user may not add a file to, whose user.ini the user
// may write: no replacement can be made beside the file, so it is written
// in place, and the run goes on as ever. Decided on Windows; Wine checks no
// rules and replaces the file (WineUser decides Wine's own case, a folder
// its Unix permission bits close).
TEST_F(WindowsRights, SettingsFolderTheUserMayNotAddTo) {
  Put(L"brelwick.exe", Program("cur"));
  WriteFile(Settings + L"\\user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
  RunResult R;
  {
    const AccessRules FolderRules = AccessRules::Deny(Settings, FILE_ADD_FILE);
    ASSERT_EQ(FolderRules.Refused(), "");
    R = Run(L" brelwick");
  }
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{});
  EXPECT_EQ(Ini(), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
}

}  // namespace
}  // namespace updater::windows_testing
