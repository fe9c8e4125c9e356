// Another program holding one of the updater's files open: opened before the
// run, with each sharing mode, and closed after it. What the system lets
// through decides: a read needs the holder to share reading (and, with the
// updater's own sharing, the holder not to write); a rename or deletion needs
// it to share deletion; a rename over a file is refused while any program
// holds that file open, whatever it shares (FileRenameInformation with
// ReplaceIfExists on an open target), under Windows and Wine alike.
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

using WindowsHolders = InstallFolderTest;

constexpr DWORD Read = FILE_SHARE_READ, Write = FILE_SHARE_WRITE, Delete = FILE_SHARE_DELETE;
constexpr DWORD EveryShare[] = {
    0, Read, Write, Delete, Read | Write, Read | Delete, Write | Delete, Read | Write | Delete};

// Held past the updater's bound of 3 seconds (for the whole run), user.ini
// cannot be replaced. One case for each way a holder meets the write (each
// sharing mode is the executables' table), each costing the bound: a reader
// that does not share reading refuses the updater's read; a writer refuses it
// whatever it shares, since the updater denies others writing while it reads;
// a reader that shares reading lets the read through, and then refuses the
// rename over the file, sharing deletion or not. Where that reader also lets
// others write (the C runtime's way of opening a file: an editor, a viewer, a
// sync client), the file is written in place, as the system's own profile
// writer writes it: the key set, every other byte kept, nothing beside it,
// the program started. Else the settings error: the file as it was, nothing
// beside it, the program not started.
TEST_F(WindowsHolders, SettingsFile) {
  struct Hold {
    DWORD Access, Share;
    bool InPlace;
  };
  for (const Hold H : std::vector<Hold>{{GENERIC_READ, 0, false},
                                        {GENERIC_WRITE, 0, false},
                                        {GENERIC_WRITE, Read | Write | Delete, false},
                                        {GENERIC_READ, Read, false},
                                        {GENERIC_READ, Read | Delete, false},
                                        {GENERIC_READ, Read | Write, true},
                                        {GENERIC_READ, Read | Write | Delete, true}}) {
    SCOPED_TRACE(DescribeHold(H.Access, H.Share));
    Put(L"brelwick.exe", Program("cur"));
    // The value shorter once set: a file written in place is cut to its new length.
    const std::string Before = "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Yes\r\n";
    WriteFile(Settings + L"\\user.ini", Before);
    RunResult R;
    {
      const Holder Held(Settings + L"\\user.ini", H.Access, H.Share);
      ASSERT_TRUE(Held.Holds());
      R = Run(L" brelwick");
    }
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    if (H.InPlace) {
      EXPECT_EQ(R.ExitStatus, 0u);
      EXPECT_EQ(R.Notices, std::vector<Notice>{});
      EXPECT_EQ(Ini(), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
      EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
    } else {
      EXPECT_EQ(R.ExitStatus, 1u);
      EXPECT_EQ(R.Notices, std::vector<Notice>{SettingsError()});
      EXPECT_EQ(Ini(), Before);
      EXPECT_EQ(R.Programs, std::vector<Started>{});
    }
  }
}

// The old backup copy held by a reader. One that does not share deletion
// keeps it from being deleted: the run stops with its notice and changes
// nothing. One that shares it (an indexer, a virus scanner, Explorer reading
// its icon) would keep its name until it lets go, were the file deleted as it
// is (Windows 7 and 8.1, early Windows 10, Wine), and the swap could not be
// made: it is moved aside first, the swap is made, nothing is told, and
// nothing of it is left once the reader has let go.
TEST_F(WindowsHolders, BackupCopy) {
  for (const DWORD Share : EveryShare) {
    SCOPED_TRACE(DescribeHold(GENERIC_READ, Share));
    const bool Goes = (Share & Delete) != 0;
    ClearInstall();
    RemoveAll(Settings + L"\\user.ini");
    Put(L"brelwick.exe", Program("cur"));
    Put(L"brelwick.exe.old", Program("old"));
    Put(L"brelwick.exe~", Program("new"));
    const Folder Before = InstallNow();
    RunResult R;
    {
      const Holder Held(Install + L"\\brelwick.exe.old", GENERIC_READ, Share);
      ASSERT_TRUE(Held.Holds());
      R = Run(L" brelwick");
    }
    if (Goes) {
      ExpectSwapped(R);
    } else {
      ExpectStopped(R, Before);
    }
  }
}

// The backup copy a missing executable is restored from, held by a reader:
// copied where the reader shares reading; else the copy fails, leaving no
// executable and no temporary, and the user is told of the recovery all the
// same. The backup copy stays either way.
TEST_F(WindowsHolders, BackupCopyRestoredFrom) {
  for (const DWORD Share : EveryShare) {
    SCOPED_TRACE(DescribeHold(GENERIC_READ, Share));
    RemoveAll(Install + L"\\brelwick.exe");
    Put(L"brelwick.exe.old", Program("old"));
    RunResult R;
    {
      const Holder Held(Install + L"\\brelwick.exe.old", GENERIC_READ, Share);
      ASSERT_TRUE(Held.Holds());
      R = Run(L"");
    }
    EXPECT_EQ(R.ExitStatus, 0u);
    EXPECT_EQ(R.Notices, std::vector<Notice>{Told(BrelwickRecovered)});
    Folder After{{"brelwick.exe.old", "<program old>"}};
    if (Share & Read) After["brelwick.exe"] = "<program old>";
    EXPECT_EQ(InstallNow(), After);
  }
}

// The current or the staged executable, held by a reader (a running
// program's image is held the same way, sharing deletion:
// WindowsSwap.HandOverFromTheRunningProgram). Where the reader shares
// deletion both renames are made, and the swap with them; else the held one
// is not renamed, and the current executable is where it was (put back from
// the backup name where it had been renamed), the old backup copy gone
// either way. Nothing is told. The program in place is started where the
// system may read it: a reader that shares no reading holds it back.
TEST_F(WindowsHolders, Executables) {
  for (const wchar_t* Held : {L"brelwick.exe", L"brelwick.exe~"}) {
    for (const DWORD Share : EveryShare) {
      SCOPED_TRACE(Utf8(Held) + " held for " + DescribeHold(GENERIC_READ, Share));
      ClearInstall();
      Put(L"brelwick.exe", Program("cur"));
      Put(L"brelwick.exe.old", Program("old"));
      Put(L"brelwick.exe~", Program("new"));
      RunResult R;
      {
        const Holder Holding(Install + L"\\" + Held, GENERIC_READ, Share);
        ASSERT_TRUE(Holding.Holds());
        R = Run(L" brelwick");
      }
      const bool Made = (Share & Delete) != 0;
      const bool HeldInPlace = (std::wstring(Held) == L"brelwick.exe") != Made;
      const bool Starts = !HeldInPlace || (Share & Read) != 0;
      if (Made) {
        ExpectSwapped(R, Starts);
        continue;
      }
      ExpectWentOn(R, Folder{{"brelwick.exe", "<program cur>"}, {"brelwick.exe~", "<program new>"}},
                   Starts);
    }
  }
}

}  // namespace
}  // namespace updater::windows_testing
