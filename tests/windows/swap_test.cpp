// The swap of a staged update, and its failures: the real Updater.exe, as its
// programs start it.
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

using WindowsSwap = InstallFolderTest;

// A typical run, wherever the install folder lies: WindowsPaths.TypicalRun.

// What a run cut short inside a file operation leaves of its own goes with
// the next swap of that program: the recovery copy's temporary (read-only
// where it took a read-only backup's attributes), and a backup moved aside
// for its deletion, deleted as that run would have deleted it. One that will
// not go (read-only), or anything else under that name (a folder), stays as
// it is, and the swap is made: nothing but our own temporary is forced, and
// nothing is moved into a program's name.
TEST_F(WindowsSwap, WhatARunCutShortLeftGoes) {
  struct Case {
    const char* Name;
    bool ReadOnly, Folder;
  };
  for (const Case& C : {Case{"a backup moved aside", false, false},
                        Case{"a read-only backup moved aside", true, false},
                        Case{"a folder named like one", false, true}}) {
    SCOPED_TRACE(C.Name);
    ClearInstall();
    const std::wstring Aside = Install + L"\\brelwick.exe.old.deleting";
    Put(L"brelwick.exe", Program("cur"));
    Put(L"brelwick.exe~", Program("new"));
    Put(L"brelwick.exe.partial", Program("old").substr(0, 100));
    ::SetFileAttributesW((Install + L"\\brelwick.exe.partial").c_str(), FILE_ATTRIBUTE_READONLY);
    if (C.Folder) {
      ASSERT_TRUE(::CreateDirectoryW(Aside.c_str(), nullptr));
    } else {
      Put(L"brelwick.exe.old.deleting", Program("older"));
    }
    if (C.ReadOnly) ::SetFileAttributesW(Aside.c_str(), FILE_ATTRIBUTE_READONLY);
    const RunResult R = Run(L" brelwick");
    EXPECT_EQ(R.ExitStatus, 0u);
    EXPECT_EQ(R.Notices, std::vector<Notice>{});
    Folder After{{"brelwick.exe", "<program new>"}, {"brelwick.exe.old", "<program cur>"}};
    if (C.ReadOnly) After["brelwick.exe.old.deleting"] = "<program older>";
    if (C.Folder) After["brelwick.exe.old.deleting"] = "<folder>";
    EXPECT_EQ(InstallNow(), After);
    EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
  }
}

// A file of the user's that bears the name a deletion of ours moves a file
// to, beside the executable rather than beside the backup copy: it is not
// ours, and stays, whether the swap has a backup to delete and an update to
// place or nothing to do. (Decided under Wine as on Windows.)
TEST_F(WindowsSwap, AFileNamedLikeOursBesideTheExecutableStays) {
  struct Case {
    const char* Name;
    Folder Before;  // program tags
    Folder After;   // as InstallNow shows it
  };
  const std::vector<Case> Cases = {
      {"no backup, nothing staged",
       {{"brelwick.exe", "cur"}, {"brelwick.exe.deleting", "user's"}},
       {{"brelwick.exe", "<program cur>"}, {"brelwick.exe.deleting", "<program user's>"}}},
      {"a backup and a staged update",
       {{"brelwick.exe", "cur"},
        {"brelwick.exe.old", "old"},
        {"brelwick.exe~", "new"},
        {"brelwick.exe.deleting", "user's"}},
       {{"brelwick.exe", "<program new>"},
        {"brelwick.exe.old", "<program cur>"},
        {"brelwick.exe.deleting", "<program user's>"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ClearInstall();
    for (const auto& [Name, Tag] : C.Before) Put(Wide(Name), Program(Tag));
    ExpectWentOn(Run(L" brelwick"), C.After);
  }
}

// Only the first argument counts, exactly "brelwick" or "dorn", split as the
// programs of this family split a command line.
TEST_F(WindowsSwap, CommandLines) {
  struct Case {
    std::wstring Tail;
    const char* Selected;  // nullptr: nothing
  };
  // 32,767 characters with the terminating NUL: the most CreateProcessW takes.
  const std::wstring Longest =
      L" brelwick" + std::wstring(32766 - (Install.size() + 12 + 2) - 9, L'x');
  for (const Case& C : std::vector<Case>{{L"", nullptr},
                                         {L" Brelwick", nullptr},
                                         {L" BRELWICK", nullptr},
                                         {L" brelwick.exe", nullptr},
                                         {L" \"brelwick \"", nullptr},
                                         {L" \"\" dorn", nullptr},
                                         {L" \"dorn\tx\"", nullptr},
                                         {Longest, nullptr},
                                         {L"\t\"bre\"lwick", "brelwick"},
                                         {L" \t dorn\tbrelwick", "dorn"},
                                         {L" \"dorn\" brelwick", "dorn"}}) {
    SCOPED_TRACE(Utf8(C.Tail.substr(0, 40)));
    RemoveAll(Install + L"\\brelwick.exe.old");
    RemoveAll(Install + L"\\dorn.exe.old");
    Put(L"brelwick.exe", Program("b"));
    Put(L"brelwick.exe~", Program("b-new"));
    Put(L"dorn.exe", Program("d"));
    Put(L"dorn.exe~", Program("d-new"));
    RemoveAll(Settings + L"\\user.ini");

    const RunResult R = Run(C.Tail);
    EXPECT_EQ(R.ExitStatus, 0u);
    EXPECT_EQ(R.Notices, std::vector<Notice>{});
    for (const std::string Name : {"brelwick", "dorn"}) {
      const bool Swapped = C.Selected != nullptr && Name == C.Selected;
      const std::string Short = Name.substr(0, 1);
      EXPECT_EQ(Shown(ReadFile(Install + L"\\" + Wide(Name) + L".exe")),
                "<program " + (Swapped ? Short + "-new" : Short) + ">");
      EXPECT_EQ(Exists(Install + L"\\" + Wide(Name) + L".exe~"), !Swapped);
    }
    if (C.Selected == nullptr) {
      EXPECT_FALSE(Exists(Settings + L"\\user.ini"));
      EXPECT_EQ(R.Programs, std::vector<Started>{});
    } else {
      EXPECT_EQ(Ini(), "[update]\r\n" + std::string(C.Selected) + "_restart=N\r\n");
      EXPECT_EQ(R.Programs,
                std::vector<Started>{FromInstall(Wide(std::string(C.Selected) + ".exe"))});
    }
  }
}

// Started in another folder holding programs of the same names: the updater
// works on the files beside itself, and starts the program there, in its folder.
TEST_F(WindowsSwap, StartedFromAnotherFolder) {
  const std::wstring Elsewhere = Root + L"\\elsewhere";
  MakeFolders(Elsewhere);
  Put(L"brelwick.exe", Program("decoy"), Elsewhere);
  Put(L"brelwick.exe~", Program("decoy-new"), Elsewhere);
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe~", Program("new"));
  const RunResult R = Run(L" brelwick", Elsewhere);
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", "<program new>"}, {"brelwick.exe.old", "<program cur>"}}));
  EXPECT_EQ(Contents(Elsewhere), (Folder{{"brelwick.exe", "<program decoy>"},
                                         {"brelwick.exe~", "<program decoy-new>"}}));
  EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
}

// What the install folder holds where the swap cannot be made, and what the
// run does then: a backup copy that cannot go stops the run with its notice
// and changes nothing; anything else leaves the program in place, sets the
// key and starts it, telling nothing.
TEST_F(WindowsSwap, WhereTheSwapCannotBeMade) {
  struct Case {
    const char* Name;
    Folder Before;            // program tags, or "<folder>"
    const char* ReadOnly;     // a file given the read-only attribute, or nullptr
    Folder After;             // as InstallNow shows it
    const std::string* Told;  // the notice, or nullptr: key set, program started
  };
  const std::vector<Case> Cases = {
      // The old backup copy goes all the same.
      {"nothing staged",
       {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}},
       nullptr,
       {{"brelwick.exe", "<program cur>"}},
       nullptr},
      {"a folder named like the staged executable",
       {{"brelwick.exe", "cur"}, {"brelwick.exe~", "<folder>"}},
       nullptr,
       {{"brelwick.exe", "<program cur>"}, {"brelwick.exe~", "<folder>"}},
       nullptr},
      {"a folder named like the backup copy",
       {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "<folder>"}, {"brelwick.exe~", "new"}},
       nullptr,
       {{"brelwick.exe", "<program cur>"},
        {"brelwick.exe.old", "<folder>"},
        {"brelwick.exe~", "<program new>"}},
       nullptr},
      {"a read-only backup copy, which Windows does not delete",
       {{"brelwick.exe", "cur"}, {"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}},
       "brelwick.exe.old",
       {{"brelwick.exe", "<program cur>"},
        {"brelwick.exe.old", "<program old>"},
        {"brelwick.exe~", "<program new>"}},
       &BrelwickNotDeleted},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ClearInstall();
    RemoveAll(Settings + L"\\user.ini");
    for (const auto& [Name, Tag] : C.Before) {
      if (Tag == "<folder>") {
        MakeFolders(Install + L"\\" + Wide(Name));
      } else {
        Put(Wide(Name), Program(Tag));
      }
    }
    if (C.ReadOnly)
      ::SetFileAttributesW((Install + L"\\" + Wide(C.ReadOnly)).c_str(), FILE_ATTRIBUTE_READONLY);

    const RunResult R = Run(L" brelwick");
    EXPECT_EQ(R.ExitStatus, 0u);
    EXPECT_EQ(InstallNow(), C.After);
    if (C.Told) {
      EXPECT_EQ(R.Notices, std::vector<Notice>{Told(*C.Told)});
      EXPECT_FALSE(Exists(Settings + L"\\user.ini"));
      EXPECT_EQ(R.Programs, std::vector<Started>{});
    } else {
      EXPECT_EQ(R.Notices, std::vector<Notice>{});
      EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
      EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
    }
  }
}

// Read-only programs are renamed as any other (a rename writes no file), and
// keep the attribute: the new executable and the backup stay read-only.
TEST_F(WindowsSwap, ReadOnlyProgramsAreSwapped) {
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe~", Program("new"));
  for (const wchar_t* Name : {L"brelwick.exe", L"brelwick.exe~"})
    ::SetFileAttributesW((Install + L"\\" + Name).c_str(), FILE_ATTRIBUTE_READONLY);
  const RunResult R = Run(L" brelwick");
  ExpectSwapped(R);
  for (const wchar_t* Name : {L"brelwick.exe", L"brelwick.exe.old"})
    EXPECT_NE(AttributesOf(Install + L"\\" + Name) & FILE_ATTRIBUTE_READONLY, 0u) << Utf8(Name);
}

// The real hand-over: the old program starts the updater and is still
// running while its file is renamed to the backup name (Windows renames a
// running program's file, but does not delete it). The swap completes and
// the new program starts, and the old one ends once its updater has.
TEST_F(WindowsSwap, HandOverFromTheRunningProgram) {
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe.old", Program("old"));
  Put(L"brelwick.exe~", Program("new"));
  const RunResult R = Run(L" hand-over", L"", Install + L"\\brelwick.exe");
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{});
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", "<program new>"}, {"brelwick.exe.old", "<program cur>"}}));
  EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
  // The old program's record, made once its updater ended (it knows itself
  // by the name it was started with), and the new one's.
  EXPECT_EQ(R.Programs, std::vector<Started>(2, FromInstall(L"brelwick.exe")));
}

// An old version still running from the backup copy: Windows does not delete
// a running program's file, so the run stops with its notice, changing
// nothing (the README asks the program to exit before the next update).
TEST_F(WindowsSwap, OldVersionStillRunningFromTheBackupCopy) {
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe.old", Program("old"));
  Put(L"brelwick.exe~", Program("new"));
  const Folder Before = InstallNow();
  const RunningProgram Old(Install + L"\\brelwick.exe.old");
  ASSERT_TRUE(Old.Runs());
  ExpectStopped(Run(L" brelwick"), Before);
}

}  // namespace
}  // namespace updater::windows_testing
