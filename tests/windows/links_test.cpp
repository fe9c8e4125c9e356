// Links among the updater's files. Wine shows a Unix symbolic link as the
// file it leads to, and one that leads nowhere as no file at all, where
// Windows shows the link: each test says what it expects of which, and why.
#include <gtest/gtest.h>

#include "platform/file_system_win32.h"
#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

using WindowsLinks = InstallFolderTest;

// A user.ini that is a link to a file kept elsewhere, symbolic or hard, is
// written through to that file, and stays a link: both names still name
// one file, which has the key set. (A hard link is written in place: a file
// put in its place would part the two names. Decided under Wine as on
// Windows: Wine counts a file's names.)
TEST_F(WindowsLinks, SettingsFileLinkedElsewhere) {
  const std::wstring Shared = Root + L"\\shared";
  const std::wstring Target = Shared + L"\\settings.ini", File = Settings + L"\\user.ini";
  for (const bool Hard : {false, true}) {
    SCOPED_TRACE(Hard ? "a hard link" : "a symbolic link");
    RemoveAll(Shared);
    RemoveAll(File);
    MakeFolders(Shared);
    WriteFile(Target, "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
    if (Hard) {
      ASSERT_TRUE(::CreateHardLinkW(File.c_str(), Target.c_str(), nullptr));
    } else {
      const std::string Refused = MakeFileLink(File, Target);
      if (!Refused.empty()) UPDATER_NEED_NOT_MET(Refused);
    }
    Put(L"brelwick.exe", Program("cur"));
    const RunResult R = Run(L" brelwick");
    EXPECT_EQ(R.ExitStatus, 0u);
    EXPECT_EQ(R.Notices, std::vector<Notice>{});
    EXPECT_EQ(IsLink(File), !Hard);
    EXPECT_TRUE(Win32FileSystem().SameFile(File, Target));
    EXPECT_EQ(ReadFile(Target), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
    EXPECT_EQ(ListFolder(Shared), std::vector<std::string>{"settings.ini"});
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
  }
}

// A user.ini that is a link leading nowhere. On Windows it is the settings
// error: the updater does not put a file of its own where the user's link
// is. Decided on Windows only: Wine shows such a link as no file at all, so
// that a run there cannot tell a link kept from one the updater would write
// over (it writes a new user.ini in its place, as for a missing one,
// whatever it makes of links). Under Wine the test says so and is reported
// skipped; the file layer's answer for a link it cannot follow, which the
// settings error here rests on, is decided under Wine by
// WineUser.SettingsLinkThatCannotBeFollowed.
TEST_F(WindowsLinks, SettingsLinkLeadingNowhere) {
  if (UnderWine())
    GTEST_SKIP() << "Wine shows a link leading nowhere as no file: only Windows decides this "
                    "(under Wine, WineUser.SettingsLinkThatCannotBeFollowed decides the file "
                    "layer's answer for a link it cannot follow)";
  const std::wstring Nowhere = Root + L"\\gone.ini";
  const std::string Refused = MakeFileLink(Settings + L"\\user.ini", Nowhere);
  if (!Refused.empty()) UPDATER_NEED_NOT_MET(Refused);
  Put(L"brelwick.exe", Program("cur"));
  const RunResult R = Run(L" brelwick");
  EXPECT_EQ(R.ExitStatus, 1u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{SettingsError()});
  EXPECT_TRUE(IsLink(Settings + L"\\user.ini"));
  EXPECT_FALSE(Exists(Nowhere));
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(R.Programs, std::vector<Started>{});
}

// Hard links in the install folder. A backup copy that is a hard link of the
// current executable is its only copy and stays, and then the first rename
// finds its name taken: nothing is swapped. A staged name that is a hard
// link of the current executable holds nothing new and is left.
TEST_F(WindowsLinks, HardLinksInTheInstallFolder) {
  struct Case {
    const char* Name;
    const wchar_t* Linked;  // made a hard link of the executable
    Folder After;
  };
  for (const Case& C : std::vector<Case>{
           {"a backup copy that is a hard link of the executable", L"brelwick.exe.old",
            Folder{{"brelwick.exe", "<program cur>"},
                   {"brelwick.exe.old", "<program cur>"},
                   {"brelwick.exe~", "<program new>"}}},
           {"a staged name that is a hard link of the executable", L"brelwick.exe~",
            Folder{{"brelwick.exe", "<program cur>"}, {"brelwick.exe~", "<program cur>"}}}}) {
    SCOPED_TRACE(C.Name);
    ClearInstall();
    Put(L"brelwick.exe", Program("cur"));
    Put(L"brelwick.exe.old", Program("old"));
    Put(L"brelwick.exe~", Program("new"));
    const std::wstring Link = Install + L"\\" + C.Linked;
    RemoveAll(Link);
    ASSERT_TRUE(::CreateHardLinkW(Link.c_str(), (Install + L"\\brelwick.exe").c_str(), nullptr));

    ExpectWentOn(Run(L" brelwick"), C.After);
  }
}

// The current executable a symbolic link to a program kept elsewhere. On
// Windows the swap renames the link, which still leads there as the backup
// copy. Wine renames what a link leads to: the program is moved out of its
// folder into the install folder as the backup copy, and the link, left
// leading nowhere, is replaced by the new executable. The swap is the same;
// where the program elsewhere ends differs, and each system's is checked.
TEST_F(WindowsLinks, ExecutableLinkedElsewhere) {
  const std::wstring Elsewhere = Root + L"\\elsewhere";
  MakeFolders(Elsewhere);
  Put(L"brelwick.exe", Program("elsewhere"), Elsewhere);
  Put(L"brelwick.exe.old", Program("old"));
  Put(L"brelwick.exe~", Program("new"));
  const std::string Refused =
      MakeFileLink(Install + L"\\brelwick.exe", Elsewhere + L"\\brelwick.exe");
  if (!Refused.empty()) UPDATER_NEED_NOT_MET(Refused);

  ExpectWentOn(Run(L" brelwick"), Folder{{"brelwick.exe", "<program new>"},
                                         {"brelwick.exe.old", "<program elsewhere>"}});
  EXPECT_FALSE(IsLink(Install + L"\\brelwick.exe"));
  if (UnderWine()) {
    EXPECT_FALSE(IsLink(Install + L"\\brelwick.exe.old"));
    EXPECT_EQ(Contents(Elsewhere), Folder{});
  } else {
    EXPECT_TRUE(IsLink(Install + L"\\brelwick.exe.old"));
    EXPECT_EQ(Contents(Elsewhere), (Folder{{"brelwick.exe", "<program elsewhere>"}}));
  }
}

// Links leading nowhere, named like the updater's programs. A missing
// executable's name held by such a link is restored over the link, on
// either system. A backup name held by one: on Windows the link is a name
// taken, not a program; it is neither deleted nor renamed over, so nothing
// is swapped. Wine shows no file there and renames the executable over the
// link (as it would into a free name): the swap is made. Each system's own
// behaviour is checked.
TEST_F(WindowsLinks, LeadingNowhere) {
  const std::wstring Nowhere = Root + L"\\gone.exe";
  {
    SCOPED_TRACE("the executable");
    Put(L"brelwick.exe.old", Program("old"));
    const std::string Refused = MakeFileLink(Install + L"\\brelwick.exe", Nowhere);
    if (!Refused.empty()) UPDATER_NEED_NOT_MET(Refused);
    const RunResult R = Run(L"");
    EXPECT_EQ(R.ExitStatus, 0u);
    EXPECT_EQ(R.Notices, std::vector<Notice>{Told(BrelwickRecovered)});
    EXPECT_FALSE(IsLink(Install + L"\\brelwick.exe"));
    EXPECT_EQ(InstallNow(),
              (Folder{{"brelwick.exe", "<program old>"}, {"brelwick.exe.old", "<program old>"}}));
  }
  {
    SCOPED_TRACE("the backup copy");
    ClearInstall();
    Put(L"brelwick.exe", Program("cur"));
    Put(L"brelwick.exe~", Program("new"));
    ASSERT_EQ(MakeFileLink(Install + L"\\brelwick.exe.old", Nowhere), "");
    const RunResult R = Run(L" brelwick");
    EXPECT_EQ(IsLink(Install + L"\\brelwick.exe.old"), !UnderWine());
    if (UnderWine())
      ExpectSwapped(R);
    else
      ExpectWentOn(R, Folder{{"brelwick.exe", "<program cur>"},
                             {"brelwick.exe.old", "<unreadable>"},
                             {"brelwick.exe~", "<program new>"}});
  }
}

}  // namespace
}  // namespace updater::windows_testing
