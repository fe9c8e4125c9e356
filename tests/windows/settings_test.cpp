// The settings write: one line of user.ini set, and the settings error where
// it cannot be written.
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

using WindowsSettings = InstallFolderTest;

// The settings file is the programs' own: every byte but the one line stays,
// and its attributes (hidden and system here) with it.
TEST_F(WindowsSettings, KeepsEveryOtherByteAndItsAttributes) {
  Put(L"dorn.exe", Program("d"));
  const std::wstring File = Settings + L"\\user.ini";
  WriteFile(File,
            "; settings\n[ui]\nlang = zh-CN\n\n\n[update]\n  dorn_restart = Y  \n"
            "brelwick_restart=Y\n; end\n");
  ::SetFileAttributesW(File.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const RunResult R = Run(L" dorn");
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{});
  EXPECT_EQ(Ini(),
            "; settings\n[ui]\nlang = zh-CN\n\n\n[update]\ndorn_restart=N\n"
            "brelwick_restart=Y\n; end\n");
  EXPECT_EQ(AttributesOf(File) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"dorn.exe")});
}

// The file's own access rules stay with it, as ReplaceFileW keeps them: an
// entry of its own beside those it inherits from its folder (another user
// may read it), or a list that inherits nothing. The replacement is given
// them, and the owner, before it takes the file's place. Decided on
// Windows: Wine keeps no list beyond what the Unix permission bits say, so
// there this shows only that the run goes through with them set.
TEST_F(WindowsSettings, KeepsTheFilesOwnAccessRules) {
  const std::wstring File = Settings + L"\\user.ini";
  const std::wstring LocalService = L"S-1-5-19";
  for (const bool Protect : {false, true}) {
    SCOPED_TRACE(Protect ? "a list that inherits nothing" : "an entry of its own");
    ClearInstall();
    Put(L"brelwick.exe", Program("cur"));
    WriteFile(File, "[update]\r\nbrelwick_restart=Y\r\n");
    const AccessRules Rules = AccessRules::Grant(File, LocalService, FILE_GENERIC_READ, Protect);
    ASSERT_EQ(Rules.Refused(), "");
    const std::string Before = OwnerAndRules(File);
    ASSERT_NE(Before, "");
    const RunResult R = Run(L" brelwick");
    EXPECT_EQ(R.ExitStatus, 0u);
    EXPECT_EQ(R.Notices, std::vector<Notice>{});
    EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
    if (!UnderWine()) {
      EXPECT_EQ(OwnerAndRules(File), Before);
    }
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
  }
}

// Where user.ini cannot be written: the error with its full path, exit
// status 1, the swap done but the program not started, and the settings
// folder as it was (never created where it is missing).
TEST_F(WindowsSettings, TheSettingsError) {
  struct Case {
    const char* Name;
    bool Folder;         // the tolvimera folder is there
    const char* Before;  // user.ini's bytes, "<folder>" for a folder of that name, or nullptr
    bool ReadOnly;
  };
  for (const Case& C :
       std::vector<Case>{{"no settings folder", false, nullptr, false},
                         {"a read-only user.ini, refused as the profile writer refuses it", true,
                          "[update]\r\nbrelwick_restart=Y\r\n", true},
                         {"a folder named user.ini", true, "<folder>", false}}) {
    SCOPED_TRACE(C.Name);
    ClearInstall();
    Put(L"brelwick.exe", Program("cur"));
    Put(L"brelwick.exe~", Program("new"));
    RemoveAll(Settings);
    const std::wstring File = Settings + L"\\user.ini";
    if (C.Folder) MakeFolders(Settings);
    if (C.Before != nullptr && std::string(C.Before) == "<folder>") MakeFolders(File);
    if (C.Before != nullptr && std::string(C.Before) != "<folder>") WriteFile(File, C.Before);
    if (C.ReadOnly) ::SetFileAttributesW(File.c_str(), FILE_ATTRIBUTE_READONLY);
    const Folder SettingsBefore = Snapshot(Settings);

    const RunResult R = Run(L" brelwick");
    EXPECT_EQ(R.ExitStatus, 1u);
    EXPECT_EQ(R.Notices, std::vector<Notice>{SettingsError()});
    EXPECT_EQ(Exists(Settings), C.Folder);
    EXPECT_EQ(Snapshot(Settings), SettingsBefore);
    EXPECT_EQ(InstallNow(),
              (Folder{{"brelwick.exe", "<program new>"}, {"brelwick.exe.old", "<program cur>"}}));
    EXPECT_EQ(R.Programs, std::vector<Started>{});
  }
}

}  // namespace
}  // namespace updater::windows_testing
