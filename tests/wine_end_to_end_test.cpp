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
#include <filesystem>
#include <map>
#include <set>

#include "tests/support/exfat.h"
#include "tests/support/wine_install.h"

namespace updater {
namespace {

using namespace testing;

// A user.ini saved a moment before the run, on a file system that keeps
// whole seconds (exFAT), where its change time cannot tell how long ago the
// save was: read through the open that shuts writers out, it is a version
// its program finished, and it is trusted at once. Read from the trace: the
// run pauses nowhere before it asks the shell to start the program.
TEST_F(WineEndToEnd, AJustSavedSettingsFileIsReadWithoutAWait) {
  ExfatMount Disk(Settings);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Why();
  Put("brelwick.exe", Program("cur"));
  WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
  const RunResult R = Run(" brelwick");
  ASSERT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(Ini(), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
  ASSERT_EQ(Requested, std::vector<std::string>{WindowsPath(Install + "/brelwick.exe")});
  std::vector<std::string> Pauses;
  for (const testing::TracedCall& Call :
       testing::FileCalls(R.Errors.substr(0, R.Errors.find("ShellExecuteW("))))
    if (Call.Function == "Sleep") Pauses.push_back(Call.Arguments.at(0));
  EXPECT_EQ(Pauses, std::vector<std::string>{});
}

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
            std::vector<MessageBoxCall>{Notice(BrelwickRecoveryText)});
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

// A run ended at points throughout a large settings write: a limit on the
// size a write may reach ends the process inside the write of the temporary,
// as a kill or a crash there would, at the same byte every time. user.ini is
// each time the old bytes, and the next run sets the key and leaves nothing
// beside it. (Ended between the write's steps: CrashAtEveryPointThenStartedAgain.)
TEST_F(WineEndToEnd, EndedPartWayThroughALargeSettingsWrite) {
  Put("brelwick.exe", Program("cur"));
  const std::string Padding = "; " + std::string(8 << 20, '-') + "\r\n";
  const std::string Before = Padding + "[update]\r\nbrelwick_restart=Y\r\n";
  const std::string After = Padding + "[update]\r\nbrelwick_restart=N\r\n";
  const std::string Updater = Install + "/Updater.exe";
  std::string CommandLine = '"' + WindowsPath(Updater);
  CommandLine += "\" brelwick";
  // A file's bytes as the test tells them, never 8 MiB in a failure's report.
  const auto Told = [&](const std::string& Bytes) {
    if (Bytes == Before) return std::string("the old settings");
    if (Bytes == After) return std::string("the new settings");
    std::string Out = std::to_string(Bytes.size());
    Out += After.starts_with(Bytes) ? " bytes of the new settings" : " other bytes";
    return Out;
  };
  const auto Described = [&] {
    std::map<std::string, std::string> Out;
    for (const auto& [Name, Bytes] : Snapshot(Settings)) Out[Name] = Told(Bytes);
    return Out;
  };
  for (const long long Limit : {1LL << 20, 5LL << 20, static_cast<long long>(After.size()) - 1}) {
    SCOPED_TRACE("ended at byte " + std::to_string(Limit));
    WriteFile(Settings + "/user.ini", Before);
    testing::RunUnderWine(Updater, CommandLine, Install, {}, {}, Limit);
    // Ended inside the write: its temporary holds the new settings up to the limit.
    std::map<std::string, std::string> Ended = Described();
    EXPECT_EQ(Ended.size(), 2u);
    EXPECT_EQ(Ended["user.ini"], "the old settings");
    Ended.erase("user.ini");
    EXPECT_EQ(Ended.empty() ? "" : Ended.begin()->second,
              Told(After.substr(0, static_cast<size_t>(Limit))));

    EXPECT_EQ(Run(" brelwick").ExitStatus, 0);
    EXPECT_EQ(Described(), (std::map<std::string, std::string>{{"user.ini", "the new settings"}}));
  }
}

// A run ended halfway through the recovery copy of a large backup copy: a
// limit on the size a write may reach cuts the copy's write there and ends
// the process, as a crash in that write would (under Wine as on Linux, the
// limit's signal ends a process). Whatever the cut left, the executable is
// missing or the whole backup, never a part of it; the next run restores it
// whole and leaves nothing beside it.
TEST_F(WineEndToEnd, EndedHalfwayThroughARecoveryCopy) {
  const std::string Backup = Program("old") + std::string(16 << 20, 'x');
  constexpr long long Limit = 4 << 20;
  // A file's bytes as the test tells them: the whole backup, a first part of
  // it, or other bytes (no 16 MiB in a failure's report).
  const auto Told = [&](const std::string& Bytes) {
    if (Bytes == Backup) return std::string("the backup");
    std::string Out = std::to_string(Bytes.size());
    Out += Backup.starts_with(Bytes) ? " bytes of it" : " other bytes";
    return Out;
  };
  const auto Described = [&] {
    std::map<std::string, std::string> Out;
    for (const auto& [Name, Bytes] : InstallNow()) Out[Name] = Told(Bytes);
    return Out;
  };
  Put("brelwick.exe.old", Backup);
  const std::string Updater = Install + "/Updater.exe";
  std::string CommandLine = '"' + WindowsPath(Updater);
  CommandLine += '"';
  testing::RunUnderWine(Updater, CommandLine, Install, {}, {}, Limit);
  const std::map<std::string, std::string> Cut = Described();
  SCOPED_TRACE(::testing::PrintToString(Cut));
  // Ended inside the copy: a file of the folder holds the backup up to the limit.
  const std::string Part = Told(Backup.substr(0, static_cast<size_t>(Limit)));
  EXPECT_NE(std::find_if(Cut.begin(), Cut.end(), [&](const auto& F) { return F.second == Part; }),
            Cut.end());
  EXPECT_TRUE(!Cut.contains("brelwick.exe") || Cut.at("brelwick.exe") == "the backup");

  const RunResult Again = Run("");
  EXPECT_EQ(Again.ExitStatus, 0);
  EXPECT_EQ(testing::MessageBoxCalls(Again.Errors),
            std::vector<MessageBoxCall>{Notice(BrelwickRecoveryText)});
  EXPECT_EQ(Described(), (std::map<std::string, std::string>{{"brelwick.exe", "the backup"},
                                                             {"brelwick.exe.old", "the backup"}}));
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
