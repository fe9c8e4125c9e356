// The settings write's waiting and trusting, on real files, with another
// program's writes and another run's lock made to happen at chosen moments:
// the test sets the clock, and acts at moments on it told from the write's
// own waits (settings/settings_waits.h), so that they keep their meaning
// whatever those waits are.
#include "settings/settings_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/file_system_posix.h"
#include "platform/waits.h"
#include "settings/settings_waits.h"
#include "tests/support/faulty_files.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace updater {
namespace {

using testing::Exists;
using testing::ListFolder;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WithAddressSpaceLeft;
using testing::WithFileSizeLimit;
using testing::WrappedFiles;
using testing::WriteFile;

constexpr Nanoseconds Millisecond = std::chrono::milliseconds(1);
constexpr Nanoseconds Second = std::chrono::seconds(1);

// The real file primitives on a clock the test sets. A pause moves the clock
// on at once, and what the test has set to happen at a moment on that clock
// (as another program would) happens as the pause passes it; as on a real
// clock, every look at the time finds it a little later.
class ScriptedFiles : public WrappedFiles {
 public:
  ScriptedFiles() : WrappedFiles(Real) {}

  Nanoseconds Wall{};
  Nanoseconds Steady{};  // from 0, when the test began to script
  int Pauses = 0;
  std::function<void()> AfterRead;  // once the bytes are read, before the facts after them
  bool WholeSeconds = false;        // file times as a coarse file system keeps them
  bool FrozenTimes = false;         // file times too coarse to move at all while the test runs
  static constexpr Nanoseconds Tick = std::chrono::microseconds(1);

  // Act once the steady clock reaches When; again every Period after that, if given.
  void At(Nanoseconds When, std::function<void()> Act, Nanoseconds Period = {}) {
    Script.push_back({When, Period, std::move(Act)});
  }
  // Starts the script anew: the steady clock at 0, nothing set to happen.
  void Restart() {
    Steady = {};
    Pauses = 0;
    Script.clear();
  }

  Opened<ReadingFile> OpenForReading(const NativeString& File, bool Watch) override {
    Opened<ReadingFile> In = WrappedFiles::OpenForReading(File, Watch);
    if (In.Object) In.Object = std::make_unique<Reading>(*this, std::move(In.Object));
    return In;
  }
  Nanoseconds WallClock() override { return Wall += Tick; }
  Nanoseconds SteadyClock() override { return Steady += Tick; }
  void Pause(Nanoseconds Length) override {
    const Nanoseconds End = Steady + Length;
    ++Pauses;
    for (;;) {
      auto Next =
          std::min_element(Script.begin(), Script.end(),
                           [](const Action& A, const Action& B) { return A.When < B.When; });
      if (Next == Script.end() || Next->When > End) break;
      Wall += Next->When - Steady;
      Steady = std::max(Steady, Next->When);
      const std::function<void()> Act = Next->Act;
      if (Next->Period > Nanoseconds::zero()) {
        Next->When += Next->Period;
      } else {
        Script.erase(Next);
      }
      Act();
    }
    Wall += End - Steady;
    Steady = End;
  }

 private:
  struct Action {
    Nanoseconds When;
    Nanoseconds Period;
    std::function<void()> Act;
  };

  // A file opened through the script: its times as the script's file system
  // keeps them, and the script's moment after a read.
  class Reading : public ReadingFile {
   public:
    Reading(ScriptedFiles& Owner, std::unique_ptr<ReadingFile> Real)
        : Files(Owner), Inner(std::move(Real)) {}
    bool Facts(FileFacts& Out) override {
      if (!Inner->Facts(Out)) return false;
      if (Files.WholeSeconds) {
        Out.Modified -= Out.Modified % Second;
        Out.Changed -= Out.Changed % Second;
      }
      if (Files.FrozenTimes) Out.Modified = Out.Changed = 1000 * Second;
      return true;
    }
    std::unique_ptr<Contents> ReadAll() override {
      std::unique_ptr<Contents> Read = Inner->ReadAll();
      if (Read && Files.AfterRead) std::exchange(Files.AfterRead, nullptr)();
      return Read;
    }
    bool StillHolds(std::string_view Bytes) override { return Inner->StillHolds(Bytes); }
    Writers WritersSinceOpened() override { return Inner->WritersSinceOpened(); }

   private:
    ScriptedFiles& Files;
    std::unique_ptr<ReadingFile> Inner;
  };

  PosixFileSystem Real;
  std::vector<Action> Script;
};

Nanoseconds ChangeTimeOf(const std::string& Path) {
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0) throw std::runtime_error("no " + Path);
  return std::chrono::seconds(Info.st_ctim.tv_sec) + Nanoseconds(Info.st_ctim.tv_nsec);
}

// Writes Text over the start of the file at Path, in place, as a program
// holding it open does; Length cuts it there (-1: leaves its length).
void WriteInPlace(const std::string& Path, const std::string& Text, off_t Length = -1) {
  const int Out = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool Ok = Out >= 0 &&
                  ::pwrite(Out, Text.data(), Text.size(), 0) == static_cast<ssize_t>(Text.size()) &&
                  (Length < 0 || ::ftruncate(Out, Length) == 0);
  ::close(Out);
  if (!Ok) throw std::runtime_error("cannot write " + Path);
}

class SettingsWrite : public ::testing::Test {
 protected:
  // Sets Key in the file at Path as the updater does; the error's text, or
  // "" once written.
  std::string Write(const std::string& Path, std::string_view Key) {
    return WriteIniKey(Files, Path, "update", Key, "N", AnsiCodePage::Bytes())
               ? ""
               : "Unable to write to " + Path;
  }
  std::string Write() { return Write(File, "brelwick_restart"); }
  std::string WriteAt(const std::string& Path) { return Write(Path, "dorn_restart"); }
  // The clock a moment after the file's last change, or long after it.
  void ChangedAMomentAgo() { Files.Wall = ChangeTimeOf(File) + Millisecond; }
  void LeftAloneLongAgo() { Files.Wall = ChangeTimeOf(File) + 1000 * Millisecond; }

  TempDir Dir;
  const std::string File = Dir / "user.ini";
  const std::string Error = "Unable to write to " + File;
  ScriptedFiles Files;
};

const std::string Full = "[ui]\r\nlang=zh\r\nsize=1024x768\r\n[update]\r\nbrelwick_restart=Y\r\n";
const std::string FullSet =
    "[ui]\r\nlang=zh\r\nsize=1024x768\r\n[update]\r\nbrelwick_restart=N\r\n";

// Another program rewriting the file in place is caught between its two
// steps: the read finds the file whole in itself (nothing moves while it is
// read), but not one of its versions. The write waits until the file has
// been left alone, finds it changed meanwhile, and reads it again; also on a
// file system that keeps file times in whole seconds, where the change looks
// older than it is.
TEST_F(SettingsWrite, ARewriteCaughtBetweenItsTwoStepsIsReadAgain) {
  struct Case {
    const char* Name;
    std::string Before;                   // what the program left of the file
    std::function<void()> FinishWriting;  // its second step, during the first pause
    std::string After;
  };
  const std::string Old = "[ui]\r\nlang=en\r\nsize=640x480\r\ntheme=dark\r\nfont=large\r\n" +
                          std::string("[update]\r\nbrelwick_restart=Y\r\n");
  for (const bool WholeSeconds : {false, true}) {
    for (const Case& C : {
             Case{"emptied, then written", "", [&] { WriteInPlace(File, Full); }, FullSet},
             Case{"written over, then cut short", Full + Old.substr(Full.size()),
                  [&] { WriteInPlace(File, Full, static_cast<off_t>(Full.size())); }, FullSet},
         }) {
      SCOPED_TRACE(std::string(C.Name) + (WholeSeconds ? ", whole seconds" : ""));
      WriteFile(File, C.Before);
      ChangedAMomentAgo();
      // A file system that keeps whole seconds: the change looks 0.7 s old.
      Files.WholeSeconds = WholeSeconds;
      if (WholeSeconds) Files.Wall = ChangeTimeOf(File) / Second * Second + 700 * Millisecond;
      // The second step lands while the write waits to trust its read.
      Files.Restart();
      Files.At(Quiet / 2, C.FinishWriting);
      EXPECT_EQ(Write(), "");
      EXPECT_EQ(ReadFile(File), C.After);
      EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
    }
  }
}

// An empty file is the moment between a rewrite's two steps, however long
// its program is kept from the second (a machine under load): it is trusted
// only once it has stayed empty for the whole wait, or since long before the
// read; else what its program writes is read.
TEST_F(SettingsWrite, AnEmptyFileIsTrustedOnlyOnceItStayedEmptyForTheWholeWait) {
  struct Case {
    const char* Name;
    bool LongAgo;           // emptied long before the run
    Nanoseconds WrittenAt;  // when its program writes it; 0: never
    std::string After;
    // Its times whole seconds, which tell nothing of the change, and read a
    // few tries into the bound (another run held the folder): watched from
    // the read, it is watched to the bound's end.
    bool WholeSecondsReadLate = false;
  };
  const std::string KeyAlone = "[update]\r\nbrelwick_restart=N\r\n";
  for (const Case& C :
       {Case{"written a few looks later", false, 3 * Quiet + Quiet / 2, FullSet},
        // Late, with time left to see it left alone.
        Case{"written late in the wait", false, SettingsWriteBound - 4 * Quiet, FullSet},
        Case{"never written", false, {}, KeyAlone},
        Case{"never written, the times whole seconds, read late", false, {}, KeyAlone, true},
        Case{"emptied long ago", true, {}, KeyAlone}}) {
    SCOPED_TRACE(C.Name);
    WriteFile(File, "");
    Files.WholeSeconds = C.WholeSecondsReadLate;
    if (C.LongAgo) {
      Files.Wall = ChangeTimeOf(File) + EmptyQuiet + Second;
    } else {
      ChangedAMomentAgo();
    }
    Files.Restart();
    if (C.WrittenAt > Nanoseconds::zero()) Files.At(C.WrittenAt, [&] { WriteInPlace(File, Full); });
    int Lock = -1;
    if (C.WholeSecondsReadLate) {
      Lock = ::open(Dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(::flock(Lock, LOCK_EX), 0);
      Files.At(4 * Retry + Retry / 2, [&] {
        ::close(Lock);
        Lock = -1;
      });
    }
    EXPECT_EQ(Write(), "");
    if (Lock >= 0) ::close(Lock);
    EXPECT_EQ(ReadFile(File), C.After);
    if (C.LongAgo) {
      EXPECT_EQ(Files.Pauses, 0);
    } else if (C.WrittenAt == Nanoseconds::zero()) {
      EXPECT_GE(Files.Steady, SettingsWriteBound - Quiet);
      EXPECT_LE(Files.Steady, SettingsWriteBound + Millisecond);  // and the looks after it
    }
  }
}

// A program that saves by deleting the file and making it anew, or by
// emptying it and writing it, caught between the two: the file gone or
// empty during the wait is waited for, and what the program made of it is
// read. One that stays gone or empty follows a version seen a moment ago: it
// cannot have been so for long enough within the wait, and the settings are
// not written over with the key alone: the settings error, the file left as
// the program left it.
TEST_F(SettingsWrite, AFileDeletedDuringTheWaitIsWaitedForAndReadAgain) {
  struct Case {
    const char* Name;
    bool Deleted;  // else emptied
    bool MadeAgain;
  };
  for (const Case& C :
       {Case{"deleted, made anew", true, true}, Case{"deleted for good", true, false},
        Case{"emptied, written", false, true}, Case{"emptied for good", false, false}}) {
    SCOPED_TRACE(C.Name);
    WriteFile(File, Full);
    ChangedAMomentAgo();
    Files.Restart();
    // Deleted or emptied while the write waits to trust its read, and made
    // again a few looks later.
    Files.At(Quiet / 2, [&] {
      if (C.Deleted) {
        std::filesystem::remove(File);
      } else {
        WriteInPlace(File, "", 0);
        Files.Wall = ChangeTimeOf(File);  // emptied now, on the test's clock too
      }
    });
    if (C.MadeAgain)
      Files.At(3 * Quiet + Quiet / 2, [&] { WriteFile(File, Full + "; saved again\r\n"); });
    EXPECT_EQ(Write(), C.MadeAgain ? "" : Error);
    if (C.MadeAgain) {
      EXPECT_EQ(ReadFile(File), FullSet + "; saved again\r\n");
    } else if (C.Deleted) {
      EXPECT_FALSE(Exists(File));
    } else {
      EXPECT_EQ(ReadFile(File), "");
    }
    EXPECT_EQ(ListFolder(Dir.Path()), C.Deleted && !C.MadeAgain
                                          ? std::vector<std::string>{}
                                          : std::vector<std::string>{"user.ini"});
  }
}

// Another program rewrites the file, keeping its size, just after the updater
// read its bytes, on a file system whose times are too coarse to move: the
// facts after the read are those before it, and only the bytes read again
// tell. The program's version is the one written.
TEST_F(SettingsWrite, ARewriteLandingRightAfterTheReadIsReadAgain) {
  const std::string Other =
      "[ui]\r\nlang=en\r\nsize=1024x768\r\n[update]\r\nbrelwick_restart=Y\r\n";
  ASSERT_EQ(Other.size(), Full.size());
  WriteFile(File, Full);
  Files.FrozenTimes = true;
  Files.AfterRead = [&] { WriteInPlace(File, Other); };
  EXPECT_EQ(Write(), "");
  EXPECT_EQ(ReadFile(File),
            "[ui]\r\nlang=en\r\nsize=1024x768\r\n[update]\r\nbrelwick_restart=N\r\n");
}

TEST_F(SettingsWrite, AFileLeftAloneIsWrittenAtOnce) {
  WriteFile(File, Full);
  LeftAloneLongAgo();
  EXPECT_EQ(Write(), "");
  EXPECT_EQ(Files.Pauses, 0);
  EXPECT_EQ(ReadFile(File), FullSet);
}

// Whether the file is left alone is known only once the wait is over: a
// change time ahead of the clock (another machine's clock, on a shared
// folder) is watched for the whole wait.
TEST_F(SettingsWrite, AChangeTimeAheadOfTheClockIsWaitedOut) {
  WriteFile(File, Full);
  Files.Wall = ChangeTimeOf(File) - 1000 * Millisecond;
  Files.Restart();
  EXPECT_EQ(Write(), "");
  // Watched for Quiet after the read, and no longer.
  EXPECT_GE(Files.Steady, Quiet);
  EXPECT_LT(Files.Steady, 2 * Quiet);
  EXPECT_EQ(ReadFile(File), FullSet);
}

// A program that never leaves the file alone: the write gives up within its
// bound, with the error, and never puts its copy over the program's.
TEST_F(SettingsWrite, AFileThatNeverSettlesIsTheError) {
  WriteFile(File, Full);
  ChangedAMomentAgo();
  std::string Latest;
  int Version = 0;
  Files.Restart();
  // Never a pause as long as Quiet between two of its writes.
  Files.At(
      Quiet / 2,
      [&] {
        Latest = Full + "; version " + std::to_string(++Version) + "\r\n";
        WriteInPlace(File, Latest);
        Files.Wall = ChangeTimeOf(File) + Millisecond;
      },
      Quiet / 2);
  EXPECT_EQ(Write(), Error);
  EXPECT_EQ(ReadFile(File), Latest);
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
  EXPECT_GE(Files.Steady, SettingsWriteBound - Quiet);
  EXPECT_LE(Files.Steady, SettingsWriteBound);
}

// The wall clock set back during the wait (by an hour, as by a user or a
// time service): the write still ends within its bound, as it would have,
// trusting a file left alone and an empty one watched to the end; no pause
// is made longer, and none shrinks to nothing.
TEST_F(SettingsWrite, AClockSetBackDuringTheWaitDoesNotLengthenIt) {
  for (const std::string& Before : {Full, std::string()}) {
    SCOPED_TRACE(Before.empty() ? "empty" : "written a moment ago");
    WriteFile(File, Before);
    ChangedAMomentAgo();
    Files.Restart();
    Files.At(Quiet / 2, [&] { Files.Wall -= std::chrono::hours(1); });
    EXPECT_EQ(Write(), "");
    EXPECT_EQ(ReadFile(File), Before.empty() ? "[update]\r\nbrelwick_restart=N\r\n" : FullSet);
    // (Past the bound by the looks at the clock after its end, where the
    // file's times are whole seconds: then an empty file is watched to it.)
    EXPECT_LE(Files.Steady, Before.empty() ? SettingsWriteBound + Millisecond : 2 * Quiet);
    EXPECT_LE(Files.Pauses, SettingsWriteBound / Quiet + 1);
  }
}

// SIGIO ignored while it lives, as the updater ignores it: the system may
// then give the settings write a lease on the file it reads.
class LeasesAllowed {
 public:
  LeasesAllowed() {
    struct sigaction Ignore = {};
    Ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &Ignore, &Before);
  }
  ~LeasesAllowed() { ::sigaction(SIGIO, &Before, nullptr); }

 private:
  struct sigaction Before;
};

// Where the system tells that no program had the file open for writing
// while it was read (a lease on Linux; an open that shuts writers out on
// Windows), a file saved a moment ago is trusted at once. Where a program
// holds it open for writing, even one that never writes, or opens it for
// writing while it is read (and writes once let in), the file is watched
// for the quiet time as before: the holder's file is written, the late
// writer's version read again, and an empty file still waits to the end.
TEST_F(SettingsWrite, AReadNoWriterSawIsTrustedAtOnce) {
  // Leases tell of writers only on the local file systems that have them.
  struct statfs Where;
  ASSERT_EQ(::statfs(Dir.Path().c_str(), &Where), 0);
  constexpr unsigned long Ext4 = 0xEF53, Xfs = 0x58465342, Btrfs = 0x9123683E, Tmpfs = 0x01021994,
                          F2fs = 0xF2F52010;
  const auto Type = static_cast<unsigned long>(Where.f_type);
  if (Type != Ext4 && Type != Xfs && Type != Btrfs && Type != Tmpfs && Type != F2fs)
    GTEST_SKIP() << "the test folder's file system gives no leases that tell of every writer";
  const LeasesAllowed Leases;
  const std::string Other = Full + "; saved by the other program\r\n";
  struct Case {
    const char* Name;
    std::string Before;
    bool LongAgo;          // the file left alone long before the run, else saved a moment ago
    bool HeldForWriting;   // open for writing, by another program, all the run
    bool OpenedWhileRead;  // opened for writing while the write reads it, written at Quiet / 2
    bool Waits;
    std::string After;
  };
  for (const Case& C : {
           Case{"saved a moment ago", Full, false, false, false, false, FullSet},
           Case{"held open for writing all the run", Full, false, true, false, true, FullSet},
           // However long ago its last change: the writer writes once let in.
           Case{"opened for writing while read", Full, true, false, true, true,
                FullSet + "; saved by the other program\r\n"},
           Case{"empty", "", false, false, false, true, "[update]\r\nbrelwick_restart=N\r\n"},
       }) {
    SCOPED_TRACE(C.Name);
    WriteFile(File, C.Before);
    C.LongAgo ? LeftAloneLongAgo() : ChangedAMomentAgo();
    Files.Restart();
    const int Held = C.HeldForWriting ? ::open(File.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (C.OpenedWhileRead) {
      // A writer's open waits for the reader to let go, and it writes then;
      // tried without waiting, the open is seen all the same.
      Files.AfterRead = [&] {
        const int Late = ::open(File.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (Late >= 0) ::close(Late);
      };
      Files.At(Quiet / 2, [&] { WriteInPlace(File, Other); });
    }
    EXPECT_EQ(Write(), "");
    EXPECT_EQ(ReadFile(File), C.After);
    EXPECT_EQ(Files.Pauses > 0, C.Waits);
    if (Held >= 0) ::close(Held);
  }
}

// Another run of ours holds the settings folder's lock: the write waits for
// it, and gives up when it is not let go within the bound.
TEST_F(SettingsWrite, AnotherRunsLockIsWaitedFor) {
  for (const bool LetGo : {true, false}) {
    SCOPED_TRACE(LetGo ? "let go" : "kept");
    WriteFile(File, Full);
    LeftAloneLongAgo();
    Files.Restart();
    int Lock = ::open(Dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(Lock, LOCK_EX), 0);
    // Let go a few tries later.
    if (LetGo) {
      Files.At(4 * Retry + Retry / 2, [&] {
        ::close(Lock);
        Lock = -1;
      });
    }
    EXPECT_EQ(Write(), LetGo ? "" : Error);
    EXPECT_EQ(ReadFile(File), LetGo ? FullSet : Full);
    if (!LetGo) {
      EXPECT_GE(Files.Steady, SettingsWriteBound - Retry);
    }
    if (Lock >= 0) ::close(Lock);
  }
}

// A temporary left by a run that ended before its rename goes; another run's
// can never be there, since only the lock's holder writes one.
// (Also when the key is set already and nothing else is written.)
TEST_F(SettingsWrite, ATemporaryLeftByAnEndedRunGoes) {
  for (const std::string& Before : {Full, FullSet}) {
    WriteFile(File, Before);
    WriteFile(File + ".partial", "[update]\r\nbrelwick_restart=");
    LeftAloneLongAgo();
    EXPECT_EQ(Write(), "");
    EXPECT_EQ(ReadFile(File), FullSet);
    EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
  }
}

TEST_F(SettingsWrite, CreatesAMissingFileButNeverAFolder) {
  EXPECT_EQ(WriteAt(Dir / "user.ini"), "");
  EXPECT_EQ(ReadFile(Dir / "user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(WriteAt(Dir / "missing/user.ini"), "Unable to write to " + Dir / "missing/user.ini");
  EXPECT_FALSE(Exists(Dir / "missing"));
}

TEST_F(SettingsWrite, KeepsPermissionBitsAndEveryOtherByte) {
  const std::string Before = "; kept\n[ui]\nlang=中文\n[update]\ndorn_restart=Y\n\n[x]\n";
  WriteFile(Dir / "user.ini", Before);
  ::chmod((Dir / "user.ini").c_str(), 0604);
  EXPECT_EQ(WriteAt(Dir / "user.ini"), "");
  EXPECT_EQ(ReadFile(Dir / "user.ini"),
            "; kept\n[ui]\nlang=中文\n[update]\ndorn_restart=N\n\n[x]\n");
  EXPECT_EQ(ModeOf(Dir / "user.ini"), 0604u);
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
}

TEST_F(SettingsWrite, WritesThroughALinkAndKeepsIt) {
  ::mkdir((Dir / "real").c_str(), 0755);
  ::mkdir((Dir / "settings").c_str(), 0755);
  WriteFile(Dir / "real/shared.ini", "[update]\n");
  ::symlink("../real/shared.ini", (Dir / "settings/user.ini").c_str());
  EXPECT_EQ(WriteAt(Dir / "settings/user.ini"), "");
  struct stat Info;
  ASSERT_EQ(::lstat((Dir / "settings/user.ini").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISLNK(Info.st_mode));
  EXPECT_EQ(ReadFile(Dir / "real/shared.ini"), "[update]\ndorn_restart=N\n");
  EXPECT_EQ(ListFolder(Dir / "real"), std::vector<std::string>{"shared.ini"});
}

TEST_F(SettingsWrite, FailedWritesLeaveTheFileAsItWas) {
  ::mkdir((Dir / "user.ini").c_str(), 0755);
  EXPECT_EQ(WriteAt(Dir / "user.ini"), "Unable to write to " + Dir / "user.ini");

  // Too big to be written again in full: the old file must survive whole.
  const std::string Big = "[update]\n" + std::string(256 << 10, ';') + "\n";
  WriteFile(Dir / "big.ini", Big);
  EXPECT_FALSE(WithFileSizeLimit(64 << 10, [&] { return WriteAt(Dir / "big.ini").empty(); }));
  EXPECT_EQ(ReadFile(Dir / "big.ini"), Big);
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"big.ini", "user.ini"}));
}

// Rewritten by root (an administrator's run, say), the file is still its
// owner's, in its group; a user in the file's group keeps that group.
TEST_F(SettingsWrite, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t Nobody = 65534;
  WriteFile(Dir / "user.ini", "[update]\ndorn_restart=Y\n");
  ASSERT_EQ(::chown((Dir / "user.ini").c_str(), Nobody, Nobody), 0);
  EXPECT_EQ(WriteAt(Dir / "user.ini"), "");
  struct stat Info;
  ASSERT_EQ(::stat((Dir / "user.ini").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_uid, Nobody);
  EXPECT_EQ(Info.st_gid, Nobody);
  EXPECT_EQ(ReadFile(Dir / "user.ini"), "[update]\ndorn_restart=N\n");
}

// A file larger than the program can hold in memory (sparse, on a file
// system that allows it: 200 TiB, more than a process can address) is a file
// it cannot write: the settings error, and the file as it was.
TEST_F(SettingsWrite, AFileTooLargeToHoldIsTheError) {
  TempDir Shm("/dev/shm");
  const std::string Huge = Shm / "user.ini";
  WriteFile(Huge, "[update]\n");
  if (::truncate(Huge.c_str(), off_t{200} << 40) != 0)
    GTEST_SKIP() << "no file system here holds a file this large";
  EXPECT_EQ(WriteAt(Huge), "Unable to write to " + Huge);
  struct stat Info;
  ASSERT_EQ(::stat(Huge.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_size, off_t{200} << 40);
  EXPECT_EQ(ListFolder(Shm.Path()), std::vector<std::string>{"user.ini"});
}

TEST_F(SettingsWrite, AKeyAlreadySetIsLeftAlone) {
  WriteFile(Dir / "user.ini", "[update]\ndorn_restart=N\n");
  struct stat Before, After;
  ASSERT_EQ(::stat((Dir / "user.ini").c_str(), &Before), 0);
  EXPECT_EQ(WriteAt(Dir / "user.ini"), "");
  // The very same file, not rewritten: any write would put a new one in place.
  ASSERT_EQ(::stat((Dir / "user.ini").c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino);
  EXPECT_EQ(ReadFile(Dir / "user.ini"), "[update]\ndorn_restart=N\n");
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
}

// The edit of a large file in a code page of two-byte characters takes
// memory of its own, which a 32-bit program may not have: where it cannot be
// had, the settings error, and the file as it was.
TEST_F(SettingsWrite, NoMemoryForTheEditIsTheSettingsError) {
  if (testing::SanitizedBuild)
    GTEST_SKIP() << "the sanitizers' runtime maps more than any limit here leaves";
  const std::string Big = "[update]\r\n" + std::string(64 << 20, ';') + "\r\n";
  WriteFile(File, Big);
  LeftAloneLongAgo();
  AnsiCodePage Gbk;
  for (unsigned B = 0x81; B <= 0xFE; ++B) Gbk.LeadByte[B] = true;
  // Room for the file's bytes (rounded up to 2 MiB), not for the edit's 8 MiB.
  EXPECT_TRUE(WithAddressSpaceLeft(
      68 << 20, [&] { return !WriteIniKey(Files, File, "update", "brelwick_restart", "N", Gbk); }));
  EXPECT_TRUE(ReadFile(File) == Big);
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
}

}  // namespace
}  // namespace updater
