// The Windows program, run under Wine in a private prefix: the real Win32 API.
// Notices are read back from Wine's relay trace of MessageBoxW. What a
// Windows program can set up itself is tested by one (tests/windows, which
// runs on Windows too); these cases need what only Linux has here: a small
// file system mounted, kills from outside, Wine's relay trace, a huge sparse
// file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include "tests/support/files.h"
#include "tests/support/wine.h"

namespace updater {
namespace {

using testing::Exists;
using testing::ListFolder;
using testing::MessageBoxCall;
using testing::ReadFile;
using testing::RunResult;
using testing::Snapshot;
using testing::TempDir;
using testing::WindowsPath;
using testing::WriteFile;
using Folder = std::map<std::string, std::string>;

const std::string BrelwickRecovered =
    "已恢复到上版本选型管理后台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过";

// A plain notice: no owner, the program's title, one OK button and no icon.
MessageBoxCall Notice(const std::string& Text) { return {"00000000", Text, "Updater", 0x0}; }

// The one box of a run that could not write user.ini: the error icon, the full path.
std::vector<MessageBoxCall> SettingsError() {
  const std::string Path = testing::WineDocumentsWindowsPath() + "\\tolvimera\\user.ini";
  return {{"00000000", "Unable to write to " + Path, "Updater", 0x10}};
}

class WineEndToEnd : public ::testing::Test {
 protected:
  WineEndToEnd() {
    testing::PrepareWine();
    std::filesystem::create_directories(Install);
    std::filesystem::create_directories(Records);
    Settings = testing::WineDocuments() + "/tolvimera";
    std::filesystem::remove_all(Settings);
    ::mkdir(Settings.c_str(), 0755);
    Put("Updater.exe", ReadFile(WINDOWS_UPDATER));
    Fixture = ReadFile(WINDOWS_FIXTURE);
  }
  ~WineEndToEnd() override {
    // Other files keep their read-only bit from a test; clear it for removal.
    std::error_code Ignored;
    for (const auto& Entry : std::filesystem::directory_iterator(Install, Ignored))
      ::chmod(Entry.path().c_str(), 0755);
  }

  // A runnable program that tells its own copies apart by what follows it.
  std::string Program(const std::string& Tag) const { return Fixture + "\n" + Tag + "\n"; }

  void Put(const std::string& Name, const std::string& Content, const std::string& In = "") {
    WriteFile((In.empty() ? Install : In) + "/" + Name, Content);
  }

  // Runs the updater with Tail after its quoted full path on the command line.
  RunResult Run(const std::string& Tail) {
    const std::string Program = Install + "/Updater.exe";
    std::string CommandLine = '"' + WindowsPath(Program);
    CommandLine += '"';
    CommandLine += Tail;
    const RunResult R = testing::RunUnderWine(Program, CommandLine, Install,
                                              {"FIXTURE_RECORDS=" + WindowsPath(Records)});
    Requested = testing::ShellExecuteFiles(R.Errors);
    return R;
  }

  // Whether the last run asked the shell to start nothing (read from the
  // trace: no waiting for a start that may yet come).
  bool NothingStarted() const { return Requested.empty(); }
  Folder InstallNow() const {
    Folder Now = Snapshot(Install);
    Now.erase("Updater.exe");
    return Now;
  }
  std::string Ini() const { return ReadFile(Settings + "/user.ini"); }

  TempDir Root;
  // Chinese characters and blanks in the install folder's path.
  const std::string Install = Root / "程序/选型 工具";
  const std::string Records = Root / "records";
  std::string Settings;
  std::string Fixture;
  std::vector<std::string> Requested;  // what the last run asked the shell to open
};

TEST_F(WineEndToEnd, RecoveryCopyOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string Updater = ReadFile(WINDOWS_UPDATER);
  const std::string Backup = Program("old") + std::string(2 << 20, 'x');
  const std::string Size = "size=" + std::to_string(Updater.size() + Backup.size() * 3 / 2);
  if (::mount("tmpfs", Install.c_str(), "tmpfs", 0, Size.c_str()) != 0)
    GTEST_SKIP() << "the system refused to mount a tmpfs";
  struct Unmount {
    const std::string& Folder;
    ~Unmount() { ::umount2(Folder.c_str(), MNT_DETACH); }
  } Mounted{Install};  // also when a step below throws
  Put("Updater.exe", Updater);
  Put("brelwick.exe.old", Backup);
  const RunResult R = Run("");
  const std::vector<std::string> Listed = ListFolder(Install);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(testing::MessageBoxCalls(R.Errors),
            std::vector<MessageBoxCall>{Notice(BrelwickRecovered)});
  // Listed before the file system went: no partial executable, no temporary.
  EXPECT_EQ(Listed, (std::vector<std::string>{"Updater.exe", "brelwick.exe.old"}));
}

// A crash before any file operation of a typical run, then the updater
// started again as a user would: every program whole and in place, the
// settings file as it was or with the key set, no temporary left.
TEST_F(WineEndToEnd, CrashAtEveryPointThenStartedAgain) {
  Put("crash_updater.exe", ReadFile(WINDOWS_CRASH_UPDATER));
  const std::string IniBefore = "[update]\r\nbrelwick_restart=Y\r\n";
  const std::string IniAfter = "[update]\r\nbrelwick_restart=N\r\n";
  int Crashes = 0;
  for (int Before = 1;; ++Before) {
    bool Finished = false;
    for (const std::string Again : {"", " brelwick"}) {
      SCOPED_TRACE("crash before operation " + std::to_string(Before) + ", then" + Again);
      for (const std::string Name : {"brelwick.exe", "brelwick.exe.old", "brelwick.exe~"})
        std::filesystem::remove(Install + "/" + Name);
      Put("brelwick.exe", Program("cur"));
      Put("brelwick.exe.old", Program("old"));
      Put("brelwick.exe~", Program("new"));
      Put("dorn.exe", Program("dorn"));
      WriteFile(Settings + "/user.ini", IniBefore);

      const std::string Crasher = Install + "/crash_updater.exe";
      const RunResult Crashed = testing::RunUnderWine(
          Crasher, '"' + WindowsPath(Crasher) + "\" brelwick", Install,
          {"CRASH_BEFORE=" + std::to_string(Before), "FIXTURE_RECORDS=" + WindowsPath(Records)});
      Finished = Crashed.ExitStatus != 86;
      Crashes += !Finished;
      EXPECT_EQ(Run(Again).ExitStatus, 0);

      const std::string Current = ReadFile(Install + "/brelwick.exe");
      EXPECT_TRUE(Current == Program("cur") || Current == Program("new"));
      EXPECT_EQ(ReadFile(Install + "/dorn.exe"), Program("dorn"));
      const std::string Ini = ReadFile(Settings + "/user.ini");
      EXPECT_TRUE(Ini == IniBefore || Ini == IniAfter) << Ini;
      for (const std::string& Name : ListFolder(Install)) EXPECT_FALSE(Name.ends_with(".partial"));
    }
    if (Finished) break;
  }
  EXPECT_EQ(Crashes, 2 * 5);  // delete, two renames, settings write, launch
}

// Killed at random moments of a large settings write (from the moment its
// temporary appears): user.ini is each time the old bytes or the old bytes
// with the key set, and the next run sets the key and leaves nothing beside it.
TEST_F(WineEndToEnd, KilledDuringALargeSettingsWrite) {
  Put("brelwick.exe", Program("cur"));
  const std::string Padding = "; " + std::string(40 << 20, '-') + "\r\n";
  const std::string Before = Padding + "[update]\r\nbrelwick_restart=Y\r\n";
  const std::string After = Padding + "[update]\r\nbrelwick_restart=N\r\n";
  const std::string Temporary = Settings + "/user.ini.partial";
  const std::string Updater = Install + "/Updater.exe";
  const std::string CommandLine = '"' + WindowsPath(Updater) + "\" brelwick";
  using Clock = std::chrono::steady_clock;

  // How long the write takes: from its temporary's appearance to its going.
  WriteFile(Settings + "/user.ini", Before);
  Clock::time_point Appeared, Gone;
  testing::RunUnderWine(Updater, CommandLine, Install, {}, [&] {
    const bool There = testing::Exists(Temporary);
    if (There && Appeared == Clock::time_point()) Appeared = Clock::now();
    if (!There && Appeared != Clock::time_point() && Gone == Clock::time_point())
      Gone = Clock::now();
    return false;
  });
  ASSERT_TRUE(Ini() == After);
  ASSERT_NE(Gone, Clock::time_point()) << "the write's temporary was never seen";
  const auto Window = Gone - Appeared;

  std::mt19937 Rng(20261215);
  int CutShort = 0;
  for (int Kill = 0; Kill < 10; ++Kill) {
    SCOPED_TRACE("kill " + std::to_string(Kill));
    WriteFile(Settings + "/user.ini", Before);
    const auto Delay = std::chrono::duration_cast<Clock::duration>(
        Window * std::uniform_real_distribution<double>(0, 1.2)(Rng));
    Clock::time_point Seen;
    testing::RunUnderWine(Updater, CommandLine, Install, {}, [&] {
      if (Seen == Clock::time_point() && testing::Exists(Temporary)) Seen = Clock::now();
      return Seen != Clock::time_point() && Clock::now() - Seen >= Delay;
    });
    const std::string Now = Ini();
    EXPECT_TRUE(Now == Before || Now == After) << "user.ini cut to " << Now.size() << " bytes";
    CutShort += Now == Before;

    EXPECT_EQ(Run(" brelwick").ExitStatus, 0);
    EXPECT_TRUE(Ini() == After);
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  }
  // Some kills must have cut the write short, or the test showed nothing.
  std::cout << CutShort << " of 10 kills cut the write short\n";
  EXPECT_GT(CutShort, 0);
}

// The programs share user.ini with the updater: one of them (the sibling
// helper) holds it open or rewrites it while the updater runs.
class WineSharedSettings : public WineEndToEnd {
 protected:
  RunResult RunBesideSibling(const std::string& Mode, int Milliseconds = 0) {
    std::filesystem::remove(Report);
    const std::string Updater = Install + "/Updater.exe";
    const std::string Quoted = "\"" + WindowsPath(Updater) + "\"";
    const RunResult R = testing::RunUnderWine(
        WINDOWS_SETTINGS_SIBLING, "settings_sibling.exe", Install,
        {"SIBLING_PROGRAM=" + WindowsPath(Updater), "SIBLING_COMMAND_LINE=" + Quoted + " brelwick",
         "SIBLING_SECOND_COMMAND_LINE=" + Quoted + " dorn",
         "SIBLING_DIRECTORY=" + WindowsPath(Install), "SIBLING_MODE=" + Mode,
         "SIBLING_MS=" + std::to_string(Milliseconds),
         "SIBLING_FILE=" + WindowsPath(Settings + "/user.ini"),
         "SIBLING_REPORT=" + WindowsPath(Report), "FIXTURE_RECORDS=" + WindowsPath(Records)});
    Requested = testing::ShellExecuteFiles(R.Errors);
    return R;
  }
  const std::string Report = Root / "sibling-report";
};

// A program holding the file for a moment, as readers and writers do, is
// waited for: no error, the key set, nothing left beside the file.
TEST_F(WineSharedSettings, HeldForAMomentIsWaitedFor) {
  for (const std::string Mode : {"read", "write"}) {
    SCOPED_TRACE(Mode);
    Put("brelwick.exe", Program("cur"));
    WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
    const RunResult R = RunBesideSibling(Mode, 1000);
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(ReadFile(Report), "held");
    EXPECT_EQ(testing::MessageBoxCalls(R.Errors), std::vector<MessageBoxCall>{});
    EXPECT_EQ(Ini(), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    EXPECT_EQ(Requested, std::vector<std::string>{WindowsPath(Install + "/brelwick.exe")});
  }
}

// A program rewriting the file through the profile API over and over while
// the updater sets its key. Whatever the order, the file is always one whole
// version the sibling wrote, with the key set or (when the sibling wrote over
// the updater's version with one it had read before) not: no line cut, none
// mixed from two versions. The updater waits for the sibling's writes and
// reports no error.
TEST_F(WineSharedSettings, RewrittenThroughTheProfileApiMeanwhile) {
  std::string Head = "[ui]\r\n";
  for (int I = 0; I < 20000; ++I)
    Head += "line" + std::to_string(I) + "=" + std::string(40, 'x') + "\r\n";
  const auto Version = [&](const std::string& Counter, const std::string& Key) {
    return Head + "counter=" + Counter + "\r\n[update]\r\nbrelwick_restart=" + Key + "\r\n";
  };
  int KeySet = 0;
  for (int Trial = 0; Trial < 4; ++Trial) {
    SCOPED_TRACE("trial " + std::to_string(Trial));
    Put("brelwick.exe", Program("cur"));
    WriteFile(Settings + "/user.ini", Version("0", "Y"));
    const RunResult R = RunBesideSibling("profile");
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(testing::MessageBoxCalls(R.Errors), std::vector<MessageBoxCall>{});
    const std::string Now = Ini();
    const size_t At = Head.size() + 8;  // past "counter="
    const std::string Counter = Now.size() > At ? Now.substr(At, Now.find('\r', At) - At) : "";
    EXPECT_TRUE(Now == Version(Counter, "N") || Now == Version(Counter, "Y"))
        << "not one version: " << Now.size() << " bytes, counter " << Counter;
    EXPECT_GT(std::atol(Counter.c_str()), 0);
    KeySet += Now == Version(Counter, "N");
    std::cout << ReadFile(Report) << ", key " << (Now == Version(Counter, "N") ? "set" : "lost")
              << "\n";
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  }
  std::cout << KeySet << " of 4 runs kept the key\n";
}

// What a power cut could leave of a run, read from Wine's relay trace of the
// file services: nothing renamed into place before its bytes are flushed
// (the staged executable, which its program wrote, among them), and
// every rename written through, so that the disk sees each in the order the
// run makes them (the restored executable before its backup goes, the swap
// before the key).
TEST_F(WineEndToEnd, EveryWriteReachesTheDiskInOrder) {
  Put("brelwick.exe.old", Program("old"));
  Put("brelwick.exe~", Program("new"));
  WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
  const RunResult R = Run(" brelwick");
  ASSERT_EQ(R.ExitStatus, 0);
  std::map<std::string, std::string> PathOf;  // by handle
  std::map<std::string, bool> Unflushed;      // by path: written since its last flush
  std::set<std::string> Flushed;              // by path: flushed by the run
  std::vector<std::string> Renamed;
  for (const testing::TracedCall& Call : testing::FileCalls(R.Errors)) {
    const bool Succeeded = !Call.Result.empty() && std::stoull(Call.Result, nullptr, 16) != 0;
    if (Call.Function == "CreateFileW") {
      PathOf[Call.Result] = Call.Arguments.at(0);
    } else if (Call.Function == "WriteFile" && Succeeded) {
      Unflushed[PathOf[Call.Arguments.at(0)]] = true;
    } else if (Call.Function == "FlushFileBuffers" && Succeeded) {
      Unflushed[PathOf[Call.Arguments.at(0)]] = false;
      Flushed.insert(PathOf[Call.Arguments.at(0)]);
    } else if (Call.Function == "MoveFileExW" && Succeeded) {
      const std::string& From = Call.Arguments.at(0);
      const std::string& To = Call.Arguments.at(1);
      EXPECT_FALSE(Unflushed[From]) << To << " was given bytes not yet flushed";
      // Put in place, the staged executable too, which its program wrote.
      if (To.ends_with(".exe") || To.ends_with("user.ini")) {
        EXPECT_TRUE(Flushed.contains(From)) << To << " was given bytes the run never flushed";
      }
      constexpr unsigned long WriteThrough = 0x8;
      EXPECT_NE(std::stoul(Call.Arguments.at(2), nullptr, 16) & WriteThrough, 0u)
          << From << " renamed to " << To << " without writing it through";
      Renamed.push_back(To.substr(To.rfind('\\') + 1));
    }
  }
  // The restored executable, the old backup moved aside for its deletion,
  // the swap, the settings file, in that order.
  EXPECT_EQ(Renamed, (std::vector<std::string>{"brelwick.exe", "brelwick.exe.old.deleting",
                                               "brelwick.exe.old", "brelwick.exe", "user.ini"}));
  EXPECT_EQ(Ini(), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
}

// Both programs hand over at the same moment: two updaters, one for each,
// let go together, set their keys in the one user.ini (5 MB, so that each
// write takes a while); brelwick has a staged update, and in every other
// round its executable is missing, so that both restore it while one swaps
// it. The new version ends in place and the old one as its backup, both keys
// are set, both programs are asked to start, the one run that restored the
// executable tells of it and no box else is shown, nothing is left beside
// the file. 20 rounds.
TEST_F(WineSharedSettings, TwoUpdatersAtOnce) {
  const std::string Padding = "[ui]\r\n" + std::string(5 << 20, ';') + "\r\n";
  for (int Round = 0; Round < 20; ++Round) {
    const bool Missing = Round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(Round) + (Missing ? ", brelwick.exe missing" : ""));
    for (const std::string& Name : ListFolder(Install))
      if (Name != "Updater.exe") std::filesystem::remove(Install + "/" + Name);
    if (!Missing) Put("brelwick.exe", Program("b-cur"));
    Put("brelwick.exe.old", Program("b-old"));
    Put("brelwick.exe~", Program("b-new"));
    Put("dorn.exe", Program("d"));
    WriteFile(Settings + "/user.ini",
              Padding + "[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n");
    const RunResult R = RunBesideSibling("pair");
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(ReadFile(Report), "statuses=0,0");
    // The run that restored the missing executable says so; no other run
    // tells of a restore.
    EXPECT_EQ(testing::MessageBoxCalls(R.Errors),
              Missing ? std::vector<MessageBoxCall>{Notice(BrelwickRecovered)}
                      : std::vector<MessageBoxCall>{});
    EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-new")},
                                    {"brelwick.exe.old", Program(Missing ? "b-old" : "b-cur")},
                                    {"dorn.exe", Program("d")}}));
    EXPECT_TRUE(Ini() == Padding + "[update]\r\nbrelwick_restart=N\r\ndorn_restart=N\r\n")
        << "keys: " << Ini().substr(Padding.size());
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    std::sort(Requested.begin(), Requested.end());
    EXPECT_EQ(Requested, (std::vector<std::string>{WindowsPath(Install + "/brelwick.exe"),
                                                   WindowsPath(Install + "/dorn.exe")}));
  }
}

// A user.ini larger than the program can hold in memory (sparse, 200 TiB: more
// than a process can address) is the settings error with its path, not a
// report of the allocation that failed; the file stays as it was.
TEST_F(WineEndToEnd, SettingsFileTooLargeToHold) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system that holds it needs root";
  if (::mount("tmpfs", Settings.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "the system refused to mount a tmpfs";
  struct Unmount {
    const std::string& Folder;
    ~Unmount() { ::umount2(Folder.c_str(), MNT_DETACH); }
  } Mounted{Settings};
  WriteFile(Settings + "/user.ini", "[update]\r\n");
  const off_t Huge = off_t{200} << 40;
  ASSERT_EQ(::truncate((Settings + "/user.ini").c_str(), Huge), 0);
  Put("brelwick.exe", Program("cur"));
  const RunResult R = Run(" brelwick");
  EXPECT_EQ(R.ExitStatus, 1);
  EXPECT_EQ(testing::MessageBoxCalls(R.Errors), SettingsError());
  struct stat Info;
  ASSERT_EQ(::stat((Settings + "/user.ini").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_size, Huge);
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_TRUE(NothingStarted());
}

}  // namespace
}  // namespace updater
