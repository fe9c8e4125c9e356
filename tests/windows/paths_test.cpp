// Where the updater is, and how it was started: a typical run wherever the
// install folder lies (an ordinary folder, files past MAX_PATH, a folder
// named in its short 8.3 names).
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

class WindowsPaths;

// Where a run's install folder lies, and how the updater is started there.
struct Location {
  const char* Name;
  // Lays the test's folders out there; gives the spelling of the install
  // folder the updater is started by, or empty where the machine does not
  // allow it (Why says why, and Needed whether the run must allow it).
  std::wstring (*Lay)(WindowsPaths& Test, std::string& Why, bool& Needed);
};

// How a failed check and ctest name a location.
void PrintTo(const Location& L, std::ostream* Out) { *Out << L.Name; }

class WindowsPaths : public InstallFolderTest, public ::testing::WithParamInterface<Location> {
  friend std::wstring Ordinary(WindowsPaths&, std::string&, bool&);
  friend std::wstring PastMaxPath(WindowsPaths&, std::string&, bool&);
  friend std::wstring ShortNames(WindowsPaths&, std::string&, bool&);
};

std::wstring Ordinary(WindowsPaths& T, std::string&, bool&) { return T.Install; }

// Folders whose own paths fit in MAX_PATH (the programs are started from
// there), but whose files' paths do not: the backup copies, the recovery's
// temporary, user.ini's temporary. The updater's manifest declares it aware
// of long paths; Windows lets it use them where the system allows long
// paths (LongPathsEnabled), Wine always.
std::wstring PastMaxPath(WindowsPaths& T, std::string& Why, bool& Needed) {
  const auto Padded = [](std::wstring Path, size_t Length) {
    Path += L"\\";
    while (Path.size() < Length) Path += L"长";
    return Path;
  };
  if (!UnderWine() && !LongPathsEnabled()) {
    Why =
        "long paths are off on this Windows (LongPathsEnabled): no program may use a path "
        "past MAX_PATH";
    Needed = true;
    return std::wstring();
  }
  // "<install>\\Updater.exe" 256 characters, "<install>\\brelwick.exe.old" 261.
  T.MoveTo(Padded(T.Install, 244), Padded(T.Root + L"\\文档", 236));
  if (T.Install.size() + 12 >= MAX_PATH ||
      (T.Settings + L"\\user.ini.partial").size() <= MAX_PATH) {
    Why = "the folders were not laid past MAX_PATH";
    Needed = true;
    return std::wstring();
  }
  return T.Install;
}

// Started through the short names of its folder. The updater knows its
// folder by the path the system gives for its own executable: on Windows
// that is the spelling it was started by, so the program is started by it
// too; its folder's lock (the mutex our runs take turns by) is named after
// what the folder is, whatever the spelling
// (WindowsFolderLock.OneForAFolderHoweverItIsSpelled). Wine gives the long,
// normalised path however the updater was started. The swap is the same
// either way.
std::wstring ShortNames(WindowsPaths& T, std::string& Why, bool&) {
  const std::wstring& Install = T.Install;
  std::wstring Short(32768, L'\0');
  Short.resize(
      ::GetShortPathNameW(Install.c_str(), Short.data(), static_cast<DWORD>(Short.size())));
  if (Short.empty() || Short == Install) {
    // Whether a volume makes 8.3 names is its own setting: no runner promises it.
    Why = "this volume gives no short names for " + Utf8(Install);
    return std::wstring();
  }
  return Short;
}

// A typical run with a recovery: brelwick's staged update swapped in, dorn
// restored from its backup copy and told of, one line of user.ini set, and
// brelwick started from the folder by the spelling the system gave the
// updater (on Windows the one it was started by; Wine's own otherwise).
TEST_P(WindowsPaths, TypicalRun) {
  std::string Why;
  bool Needed = false;
  const std::wstring Spelled = GetParam().Lay(*this, Why, Needed);
  if (IsSkipped() || HasFailure()) return;
  if (Spelled.empty()) {
    if (Needed) UPDATER_NEED_NOT_MET(Why);
    GTEST_SKIP() << Why;
  }
  Put(L"brelwick.exe", Program("cur"));
  Put(L"brelwick.exe.old", Program("old"));
  Put(L"brelwick.exe~", Program("new"));
  Put(L"dorn.exe.old", Program("d-old"));
  WriteFile(Settings + L"\\user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");

  const RunResult R = Run(L" brelwick", L"", Spelled + L"\\Updater.exe");
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{Told(DornRecovered)});
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", "<program new>"},
                                  {"brelwick.exe.old", "<program cur>"},
                                  {"dorn.exe", "<program d-old>"},
                                  {"dorn.exe.old", "<program d-old>"}}));
  EXPECT_EQ(Ini(), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  const std::wstring Given = UnderWine() ? Install : Spelled;
  EXPECT_EQ(R.Programs, (std::vector<Started>{{Utf8(Given + L"\\brelwick.exe"), Utf8(Given)}}));
}

INSTANTIATE_TEST_SUITE_P(Wherever, WindowsPaths,
                         ::testing::Values(Location{"OrdinaryFolder", Ordinary},
                                           Location{"FilesPastMaxPath", PastMaxPath},
                                           Location{"StartedThroughShortNames", ShortNames}),
                         [](const ::testing::TestParamInfo<Location>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
}  // namespace updater::windows_testing
