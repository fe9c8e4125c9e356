// The built updater, run as a process in real temporary install folders, with
// HOME and XDG_CONFIG_HOME pointed at a temporary home.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/install_fixture.h"

namespace updater {
namespace {

using namespace testing;

// Folders nested so deep that full paths pass PATH_MAX: built, used and
// removed one level at a time, as the system allows nothing else.
class DeepFolder {
 public:
  explicit DeepFolder(const std::string& Base) : Root(Base), Deep(Base) {
    Fd = ::open(Base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int Level = 0; Level < 24; ++Level) {
      const std::string Name = "level-" + std::to_string(Level) + "-" + std::string(200, 'd');
      ::mkdirat(Fd, Name.c_str(), 0755);
      const int Next = ::openat(Fd, Name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(Fd);
      Fd = Next;
      Deep += "/" + Name;
    }
  }
  ~DeepFolder() {
    ::close(Fd);
    // std::filesystem gives up past PATH_MAX; rm walks the tree relative to each folder.
    std::system(("rm -rf '" + Root + "/level-0-" + std::string(200, 'd') + "'").c_str());
  }
  void PutDeep(const std::string& Name, const std::string& Content) {
    const int File = ::openat(Fd, Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_EQ(::write(File, Content.data(), Content.size()), static_cast<ssize_t>(Content.size()));
    ::close(File);
  }
  // What the folder holds, as Snapshot gives it.
  Folder Now() const {
    Folder Entries;
    DIR* Listing = ::fdopendir(::dup(Fd));
    if (Listing == nullptr) return Entries;
    while (const dirent* Entry = ::readdir(Listing)) {
      const std::string Name = Entry->d_name;
      if (Name == "." || Name == "..") continue;
      struct stat Info;
      const bool IsFolder = ::fstatat(Fd, Name.c_str(), &Info, 0) == 0 && S_ISDIR(Info.st_mode);
      Entries[Name] = IsFolder ? "<folder>" : ReadDeep(Name);
    }
    ::closedir(Listing);
    return Entries;
  }
  std::string ReadDeep(const std::string& Name) const {
    const int File = ::openat(Fd, Name.c_str(), O_RDONLY);
    if (File < 0) return "<missing>";
    std::string Content;
    char Buffer[65536];
    for (ssize_t Got; (Got = ::read(File, Buffer, sizeof Buffer)) > 0;)
      Content.append(Buffer, static_cast<size_t>(Got));
    ::close(File);
    return Content;
  }

  const std::string Root;
  std::string Deep;  // the folder's full path
  int Fd = -1;
};

// Where the install folder of a run lies, and how the updater is started
// there.
struct Location {
  enum Start {
    ByItsPath,     // by its full path, from its folder
    ThroughALink,  // through a link to its folder, from the link
    PastPathMax,   // as ./updater, from a folder whose full path passes PATH_MAX
  };
  const char* Name;
  const char* InstallName;  // under the test's root
  Start How = ByItsPath;
  bool Exfat = false;  // the install folder and the settings folder on exFAT, as on a USB stick
};

class WhereverItLies : public EndToEnd, public ::testing::WithParamInterface<Location> {
 protected:
  WhereverItLies() : EndToEnd(GetParam().InstallName) {}
};

// A typical run, wherever the install folder lies: the staged version swapped
// in with the running one as its backup, the other program's missing
// executable restored from its backup (a copy, through a temporary in that
// folder), the key set beside the rest of user.ini, nothing left beside it,
// the new version started from its folder. The restore's notice is all it
// says. On exFAT renames cannot refuse to replace and nothing can be linked,
// so a rename looks first that its new name is free; past PATH_MAX the
// system cannot name the folder, and every file is reached from it.
TEST_P(WhereverItLies, TypicalRun) {
  const Location& L = GetParam();
  std::string Why;
  if (L.Exfat && (!OnExfat(Install, Why) || !OnExfat(Settings, Why))) GTEST_SKIP() << Why;
  const Folder Laid{{"brelwick.exe", Program("cur")},
                    {"brelwick.exe.old", Program("old")},
                    {"brelwick.exe~", Program("new")},
                    {"dorn.exe.old", Program("d-old")}};
  WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");

  RunResult R;
  Folder After;
  std::string Started = StartedFromInstall("brelwick.exe");
  if (L.How == Location::PastPathMax) {
    DeepFolder Far(Install);
    ASSERT_GT(Far.Deep.size(), 4096u);
    Far.PutDeep("updater", ReadFile(UPDATER_BINARY));
    for (const auto& [Name, Content] : Laid) Far.PutDeep(Name, Content);
    R = RunProgram("./updater", Options({"brelwick"}, Far.Deep));
    After = Far.Now();
    After.erase("updater");
    // The system cannot name the program's folder, but the program started in it.
    Started = "exe=./brelwick.exe\ncwd=<too long>\nsession=own\n" + Clean;
  } else {
    for (const auto& [Name, Content] : Laid) Put(Name, Content);
    const std::string Link = Root / "link";
    if (L.How == Location::ThroughALink) {
      ASSERT_EQ(::symlink(Install.c_str(), Link.c_str()), 0);
    }
    const std::string From = L.How == Location::ThroughALink ? Link : Install;
    R = RunProgram(From + "/updater", Options({"brelwick"}, From));
    After = InstallNow();
  }
  LastStarted = R.Started;

  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Output, "");
  EXPECT_EQ(R.Errors, DornRecovered);
  EXPECT_EQ(After, (Folder{{"brelwick.exe", Program("new")},
                           {"brelwick.exe.old", Program("cur")},
                           {"dorn.exe", Program("d-old")},
                           {"dorn.exe.old", Program("d-old")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"),
            "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(Launches(), std::vector<std::string>{Started});
  EXPECT_EQ(LastStarted, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, WhereverItLies,
    ::testing::Values(Location{"Plain", "install"},
                      Location{"ChineseCharactersAndABlank", "程序/选型 工具"},
                      Location{"Exfat", "install", Location::ByItsPath, true},
                      Location{"ThroughALink", "install", Location::ThroughALink},
                      Location{"PastPathMax", "install", Location::PastPathMax}),
    [](const ::testing::TestParamInfo<Location>& Info) { return std::string(Info.param.Name); });

TEST_F(EndToEnd, ArgumentsThatSelectNothing) {
  const Folder Layout{{"brelwick.exe", Program("cur")},
                      {"brelwick.exe.old", Program("old")},
                      {"brelwick.exe~", Program("new")}};
  for (const auto& [Name, Content] : Layout) Put(Name, Content);
  // Near misses, and input nobody should give it.
  for (const std::vector<std::string>& Arguments : {std::vector<std::string>{},
                                                    {"Brelwick"},
                                                    {"BRELWICK"},
                                                    {"brelwick.exe"},
                                                    {"brelwick "},
                                                    {""},
                                                    {"--help"},
                                                    {"", "brelwick"},
                                                    {std::string(131071, 'b')},
                                                    {"brel\xFF\xFEwick"},
                                                    {"\xC3\x28"},
                                                    {"brelwick\n"},
                                                    {"\x01"
                                                     "brelwick"},
                                                    {"\tbrelwick"},
                                                    {"brelwick\x1B[0m"},
                                                    {"../brelwick"},
                                                    {"/brelwick"}}) {
    SCOPED_TRACE(Arguments.empty() ? "none" : Arguments.front().substr(0, 40));
    const RunResult R = Run(Arguments);
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(R.Errors, "");
    EXPECT_EQ(InstallNow(), Layout);
  }
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{});
  EXPECT_TRUE(NothingStarted());
}

TEST_F(EndToEnd, OnlyTheFirstArgumentCounts) {
  Put("brelwick.exe", Program("b"));
  Put("brelwick.exe~", Program("b-new"));
  Put("dorn.exe", Program("d"));
  Put("dorn.exe~", Program("d-new"));
  const RunResult R = Run({"dorn", "brelwick"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b")},
                                  {"brelwick.exe~", Program("b-new")},
                                  {"dorn.exe", Program("d-new")},
                                  {"dorn.exe.old", Program("d")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

TEST_F(EndToEnd, StartedFromAnotherFolderWorksBesideItself) {
  const std::string Elsewhere = Root / "elsewhere";
  ::mkdir(Elsewhere.c_str(), 0755);
  Put("brelwick.exe", Program("decoy"), Elsewhere);
  Put("brelwick.exe~", Program("decoy-staged"), Elsewhere);
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));

  const RunResult R = Run({"brelwick"}, Elsewhere);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("cur")}}));
  EXPECT_EQ(Snapshot(Elsewhere), (Folder{{"brelwick.exe", Program("decoy")},
                                         {"brelwick.exe~", Program("decoy-staged")}}));
  // The program beside the updater starts, in its own folder; the decoy does not.
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
  EXPECT_EQ(LastStarted, 1);
}

// Started by a path relative to its working folder ("install/updater"): the
// install folder is that name's folder, made absolute before anything else,
// and the program is started from it.
TEST_F(EndToEnd, StartedByARelativePath) {
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));
  const RunResult R = RunProgram("install/updater", Options({"brelwick"}, Root.Path()));
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("cur")}}));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

// Whatever its caller leaves it (a lock the caller holds on a descriptor it
// did not close on exec, blocked and ignored signals, as a worker thread of
// the program handing over may), the program started gets none of it: its
// new version finds its lock free, and logging out ends it.
TEST_F(EndToEnd, TheProgramStartedGetsNothingOfItsCaller) {
  Put("dorn.exe", Program("cur"));
  Put("dorn.exe~", Program("new"));
  RunOptions O = Options({"dorn"});
  O.CallersLock = Root / "dorn.lock";
  const RunResult R = RunProgram(Install + "/updater", O);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

// A start that fails (a new version written without execute rights, as a
// program writes a file by default) is told, as the shell tells of it on
// Windows; the swap and the key stay done, and the status is 0.
TEST_F(EndToEnd, AStartThatFailsIsTold) {
  Put("dorn.exe", Program("cur"));
  Put("dorn.exe~", Program("new"));
  ::chmod((Install + "/dorn.exe~").c_str(), 0644);
  const RunResult R = Run({"dorn"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "updater: Unable to start " + Install + "/dorn.exe: Permission denied\n");
  EXPECT_EQ(InstallNow(), (Folder{{"dorn.exe", Program("new")}, {"dorn.exe.old", Program("cur")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_TRUE(NothingStarted());
}

TEST_F(EndToEnd, RecoversBothTargetsInOrder) {
  Put("brelwick.exe.old", Program("b-old"));
  Put("dorn.exe.old", Program("d-old"));
  const RunResult R = Run({});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered + DornRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-old")},
                                  {"brelwick.exe.old", Program("b-old")},
                                  {"dorn.exe", Program("d-old")},
                                  {"dorn.exe.old", Program("d-old")}}));
  EXPECT_TRUE(NothingStarted());
}

TEST_F(EndToEnd, RunForATargetWhoseExecutableWasMissing) {
  Put("dorn.exe.old", Program("old"));
  Put("dorn.exe~", Program("new"));
  const RunResult R = Run({"dorn"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, DornRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"dorn.exe", Program("new")}, {"dorn.exe.old", Program("old")}}));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

TEST_F(EndToEnd, SettingsFolderFromUserDirs) {
  ::mkdir((Home + "/.config").c_str(), 0755);
  ::mkdir((Home + "/文档").c_str(), 0755);
  ::mkdir((Home + "/文档/tolvimera").c_str(), 0755);
  WriteFile(Home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  Put("dorn.exe", Program("d"));
  EXPECT_EQ(Run({"dorn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(Home + "/文档/tolvimera/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{});
}

// A run cut short inside the recovery copy, where the file system has no
// unnamed files (or the system no /proc), leaves the copy's temporary; the
// next run that swaps the program removes it. Only that name goes: a file
// named like a temporary of anything else is no run's, and stays.
TEST_F(EndToEnd, WhatARunCutShortLeftGoesWithTheNextSwap) {
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));
  Put("brelwick.exe.partial", Program("old").substr(0, 100));
  Put("brelwick.exe.old.partial", Program("older").substr(0, 100));
  EXPECT_EQ(Run({"brelwick"}).ExitStatus, 0);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("new")},
                                  {"brelwick.exe.old", Program("cur")},
                                  {"brelwick.exe.old.partial", Program("older").substr(0, 100)}}));
}

// Writes capped by a file-size limit its caller set (ulimit -f) fail halfway,
// as on a full disk; the signal the system sends for it does not end the run.
// A failed recovery copy leaves no executable, and the run goes on to the
// swap, the key and the start.
TEST_F(EndToEnd, RecoveryCopyThatFailsHalfwayLeavesNoExecutable) {
  const std::string Old = Program("old") + std::string(1 << 20, '\0');
  Put("brelwick.exe.old", Old);
  RunResult R = Run({}, "", 64 << 10);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered);
  EXPECT_EQ(ListFolder(Install), (std::vector<std::string>{"brelwick.exe.old", "updater"}));

  Put("brelwick.exe~", Program("new"));
  R = Run({"brelwick"}, "", 64 << 10);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Old}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

// Ways for the settings write to fail. Each ends the run with the settings
// error: user.ini as it was, nothing beside it, nothing started; a swap made
// before it stays made.
struct WayToFail {
  enum Failure {
    NoSettingsFolder,  // the folder for user.ini missing (it is not made)
    WriteCutShort,     // a write capped halfway (ulimit -f), as on a full disk
    FullDisk,          // a small file system that fills (root)
    ReadOnlyFile,      // the file read-only, in a folder the user may write (root)
  };
  const char* Name;
  Failure How;
  // user.ini a second name of a file beside its folder, so written in place,
  // with the key's section first: the write moves every byte after it.
  bool InPlace = false;
};

class SettingsError : public EndToEnd, public ::testing::WithParamInterface<WayToFail> {};

TEST_P(SettingsError, LeavesEverythingAsItWas) {
  const WayToFail::Failure How = GetParam().How;
  const bool InPlace = GetParam().InPlace;
  const std::string Documents = std::filesystem::path(Settings).parent_path().string();
  const bool AsNobody = How == WayToFail::ReadOnlyFile;
  if ((How == WayToFail::FullDisk || AsNobody) && ::geteuid() != 0)
    GTEST_SKIP() << "mounting a file system and running as another user need root";
  // A staged update, swapped in before the write, where the user may swap it.
  const bool Staged = !AsNobody;
  Put("dorn.exe", Program("cur"));
  if (Staged) Put("dorn.exe~", Program("new"));
  std::optional<std::string> Ini = "[update]\r\ndorn_restart=Y\r\n";
  long long FileSizeLimit = -1;
  switch (How) {
    case WayToFail::NoSettingsFolder:
      ::rmdir(Settings.c_str());
      Ini.reset();
      break;
    case WayToFail::WriteCutShort:
      Ini = "[update]\r\n" + std::string(256 << 10, ';') + "\r\n";
      FileSizeLimit = 64 << 10;
      break;
    case WayToFail::FullDisk:
      // In place, the file's second name lies on the same small disk.
      if (!OnTmpfs(InPlace ? Documents : Settings, 1 << 20))
        GTEST_SKIP() << "the system refused to mount a tmpfs";
      std::filesystem::create_directories(Settings);
      Ini = "[update]\r\n" + std::string(600 << 10, ';') + "\r\n";
      break;
    case WayToFail::ReadOnlyFile:
      HandSettingsTo(Nobody);
      break;
  }
  if (InPlace) {
    // Whole pages, so that a file system cannot grow the file into what is
    // left of its last one.
    const std::string Head = "[update]\r\n[ui]\r\n", Tail = "\r\n";
    Ini = Head + std::string(Ini->size() - Ini->size() % 4096 - Head.size() - Tail.size(), ';') +
          Tail;
    if (How == WayToFail::WriteCutShort) FileSizeLimit = static_cast<long long>(Ini->size());
  }
  if (Ini) WriteFile(Settings + "/user.ini", *Ini);
  if (How == WayToFail::ReadOnlyFile) ::chmod((Settings + "/user.ini").c_str(), 0444);
  if (InPlace) {
    std::filesystem::create_hard_link(Settings + "/user.ini", Documents + "/shared.ini");
    // The disk filled to its last byte.
    if (How == WayToFail::FullDisk) {
      const int Filler = ::open((Documents + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
      const std::string Page(4096, 'x');
      while (::write(Filler, Page.data(), Page.size()) > 0) {
      }
      ::close(Filler);
    }
  }

  const RunResult R = AsNobody ? RunAs(Nobody, {"dorn"}) : Run({"dorn"}, "", FileSizeLimit);
  ExpectSettingsError(R, Ini);
  const Folder Swapped{{"dorn.exe", Program("new")}, {"dorn.exe.old", Program("cur")}};
  const Folder Kept{{"dorn.exe", Program("cur")}};
  EXPECT_EQ(InstallNow(), Staged ? Swapped : Kept);
}

INSTANTIATE_TEST_SUITE_P(
    WaysToFail, SettingsError,
    ::testing::Values(WayToFail{"NoSettingsFolder", WayToFail::NoSettingsFolder},
                      WayToFail{"WriteCutShort", WayToFail::WriteCutShort},
                      WayToFail{"FullDisk", WayToFail::FullDisk},
                      WayToFail{"ReadOnlyFile", WayToFail::ReadOnlyFile},
                      WayToFail{"WriteCutShortInPlace", WayToFail::WriteCutShort, true},
                      WayToFail{"FullDiskInPlace", WayToFail::FullDisk, true}),
    [](const ::testing::TestParamInfo<WayToFail>& Info) { return std::string(Info.param.Name); });

// Both programs hand their updates over at the same moment: two updaters,
// one for each, started together from a barrier. brelwick has a staged
// update, and in every other round its executable is missing, so that both
// runs restore it while one swaps it. Each sets its key in the one user.ini
// (large enough that each write takes a while). Afterwards the new version
// is in place and the old one its backup, both keys are set, both programs
// are started, neither run reports an error, only the run that restored the
// executable tells of it, and nothing is left beside the file. 200 rounds,
// each with a home of its own (20 in the sanitizers' build, whose runs start
// ten times slower).
TEST_F(EndToEnd, TwoUpdatersAtOnce) {
  const std::string Padding = "[ui]\r\n" + std::string(256 << 10, ';') + "\r\n";
  constexpr int Rounds = testing::SanitizedBuild ? 20 : 200;
  const auto HomeOf = [&](int Round) { return Root / ("round-" + std::to_string(Round)); };
  for (int Round = 0; Round < Rounds; ++Round) {
    std::filesystem::create_directories(HomeOf(Round) + "/Documents/tolvimera");
    std::filesystem::create_directories(HomeOf(Round) + "/records");
    WriteFile(HomeOf(Round) + "/Documents/tolvimera/user.ini",
              Padding + "[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n");
  }
  for (int Round = 0; Round < Rounds; ++Round) {
    const bool Missing = Round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(Round) + (Missing ? ", brelwick.exe missing" : ""));
    for (const std::string& Name : ListFolder(Install))
      if (Name != "updater") std::filesystem::remove(Install + "/" + Name);
    if (!Missing) Put("brelwick.exe", Program("b-cur"));
    Put("brelwick.exe.old", Program("b-old"));
    Put("brelwick.exe~", Program("b-new"));
    Put("dorn.exe", Program("d"));
    const std::string RoundHome = HomeOf(Round);
    std::vector<RunOptions> Both;
    for (const char* Target : {"brelwick", "dorn"}) {
      RunOptions O = Options({Target});
      O.Environment = {"HOME=" + RoundHome, "XDG_CONFIG_HOME=" + RoundHome + "/.config",
                       "FIXTURE_RECORDS=" + RoundHome + "/records", "PATH=/usr/bin:/bin"};
      O.CountStarted = false;  // two runs at once: each waits for its own alone
      Both.push_back(O);
    }
    const std::vector<RunResult> Results = RunTogether(Install + "/updater", Both);

    // The run that restored the missing executable says so; no other run
    // tells of a restore.
    int Told = 0;
    for (const RunResult& R : Results) {
      EXPECT_EQ(R.ExitStatus, 0);
      EXPECT_TRUE(R.Errors == "" || R.Errors == BrelwickRecovered) << R.Errors;
      Told += R.Errors == BrelwickRecovered;
    }
    EXPECT_EQ(Told, Missing ? 1 : 0);
    EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-new")},
                                    {"brelwick.exe.old", Program(Missing ? "b-old" : "b-cur")},
                                    {"dorn.exe", Program("d")}}));
    EXPECT_EQ(ReadFile(RoundHome + "/Documents/tolvimera/user.ini"),
              Padding + "[update]\r\nbrelwick_restart=N\r\ndorn_restart=N\r\n");
    EXPECT_EQ(ListFolder(RoundHome + "/Documents/tolvimera"), std::vector<std::string>{"user.ini"});
    // Both programs started from the install folder; each has said so
    // before the next round replaces their files.
    std::vector<std::string> Started = WaitForRecords(RoundHome + "/records", 2, 10);
    std::sort(Started.begin(), Started.end());
    EXPECT_EQ(Started, (std::vector<std::string>{StartedFromInstall("brelwick.exe"),
                                                 StartedFromInstall("dorn.exe")}));
  }
}

// Another run of ours holds the install folder (it is putting brelwick's new
// executable in place) while this run finds brelwick.exe missing: once the
// folder is its own, this run looks again and leaves the new executable be,
// never copying the backup over it.
TEST_F(EndToEnd, AnotherRunsNewExecutableIsNotUndone) {
  Put("brelwick.exe.old", Program("b-old"));
  Put("dorn.exe", Program("d"));
  const int Held = ::open(Install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(Held, LOCK_EX), 0);
  RunResult R;
  std::thread Run([&] { R = RunProgram(Install + "/updater", Options({"dorn"})); });
  // Long enough for the run to find brelwick.exe missing and wait: had it
  // not got that far, it finds the new executable and restores nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Put("brelwick.exe", Program("b-new"));
  ::close(Held);
  Run.join();
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "") << "told of a restore it did not make";
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-new")},
                                  {"brelwick.exe.old", Program("b-old")},
                                  {"dorn.exe", Program("d")}}));
}

}  // namespace
}  // namespace updater
