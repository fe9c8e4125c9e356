// Where the updater is, and how it was started: files past MAX_PATH, and a
// folder named in its short (8.3) names.
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

using WindowsPaths = InstallFolderTest;

// Folders whose own paths fit in MAX_PATH (the programs are started from
// there), but whose files' paths do not: the backup copies, the recovery's
// temporary, user.ini's temporary. The updater's manifest declares it aware
// of long paths; Windows lets it use them where the system allows long
// paths (LongPathsEnabled), Wine always. A typical run with a recovery.
TEST_F(WindowsPaths, FilesPastMaxPath) {
  const auto Padded = [](std::wstring Path, size_t Length) {
    Path += L"\\";
    while (Path.size() < Length) Path += L"长";
    return Path;
  };
  // "<install>\\Updater.exe" 256 characters, "<install>\\brelwick.exe.old" 261.
  MoveTo(Padded(Install, 244), Padded(Root + L"\\文档", 236));
  ASSERT_LT(Install.size() + 12, size_t{MAX_PATH});
  ASSERT_GT((Settings + L"\\user.ini.partial").size(), size_t{MAX_PATH});
  if (!UnderWine() && !LongPathsEnabled())
    GTEST_SKIP() << "long paths are off on this Windows (LongPathsEnabled): no program may use a "
                    "path past MAX_PATH";
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe.old", Program("old"));
  Put(L"brelwick.exe~", Program("new"));
  Put(L"dorn.exe.old", Program("d-old"));
  WriteFile(Settings + L"\\user.ini", "[update]\r\nbrelwick_restart=Y\r\n");
  const RunResult R = Run(L" brelwick");
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{Told(DornRecovered)});
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", "<program new>"},
                                  {"brelwick.exe.old", "<program cur>"},
                                  {"dorn.exe", "<program d-old>"},
                                  {"dorn.exe.old", "<program d-old>"}}));
  EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(R.Programs, std::vector<Started>{FromInstall(L"brelwick.exe")});
}

// Started through the short names of its folder. The updater knows its
// folder by the path the system gives for its own executable: on Windows
// that is the spelling it was started by, so the program is started by it
// too, and the run names its folder's lock (the mutex our runs take turns
// by) after it: two runs started by different spellings of one folder do
// not take turns there. Wine gives the long, normalised path however the
// updater was started. The swap is the same either way; each system's
// spelling is checked.
TEST_F(WindowsPaths, StartedThroughShortNames) {
  std::wstring Short(32768, L'\0');
  Short.resize(
      ::GetShortPathNameW(Install.c_str(), Short.data(), static_cast<DWORD>(Short.size())));
  if (Short.empty() || Short == Install)
    GTEST_SKIP() << "this volume gives no short names for " << Utf8(Install);
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe~", Program("new"));
  const RunResult R = Run(L" brelwick", L"", Short + L"\\Updater.exe");
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{});
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", "<program new>"}, {"brelwick.exe.old", "<program cur>"}}));
  EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
  const std::wstring Spelled = UnderWine() ? Install : Short;
  EXPECT_EQ(R.Programs, (std::vector<Started>{{Utf8(Spelled + L"\\brelwick.exe"), Utf8(Spelled)}}));
}

}  // namespace
}  // namespace updater::windows_testing
