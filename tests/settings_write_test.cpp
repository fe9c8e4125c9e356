// The settings write's waiting and trusting, on real files, with another
// program's writes and another run's lock made to happen at chosen moments:
// the test sets the clock and acts whenever the write pauses.
#include "settings/settings_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/file_system_posix.h"
#include "platform/sizes.h"
#include "tests/support/files.h"

namespace updater {
namespace {

using testing::ListFolder;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr Nanoseconds Millisecond = std::chrono::milliseconds(1);
constexpr Nanoseconds Second = std::chrono::seconds(1);

// The real file primitives on a clock the test sets. A pause moves the clock
// on at once, and lets the test act meanwhile as another program would.
class ScriptedFiles : public PosixFileSystem {
 public:
  Nanoseconds Wall{};
  Nanoseconds Steady{};
  int Pauses = 0;
  std::function<void(int)> DuringPause;  // given the pause's number, from 1
  bool WholeSeconds = false;             // file times as a coarse file system keeps them

  bool Facts(FileFacts& Out) override {
    if (!PosixFileSystem::Facts(Out)) return false;
    if (WholeSeconds) {
      Out.Modified -= Out.Modified % Second;
      Out.Changed -= Out.Changed % Second;
    }
    return true;
  }
  Nanoseconds WallClock() override { return Wall; }
  Nanoseconds SteadyClock() override { return Steady; }
  void Pause(Nanoseconds Length) override {
    Wall += Length;
    Steady += Length;
    ++Pauses;
    if (DuringPause) DuringPause(Pauses);
  }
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

class SettingsWriteTest : public ::testing::Test {
 protected:
  // Sets the key as the updater does; the error's text, or "" once written.
  std::string Write() {
    try {
      WriteIniKey(Files, File, "update", "brelwick_restart", "N", AnsiCodePage::Bytes());
      return "";
    } catch (const SettingsWriteError& Failed) {
      return Failed.what();
    }
  }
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
TEST_F(SettingsWriteTest, ARewriteCaughtBetweenItsTwoStepsIsReadAgain) {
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
      Files.Pauses = 0;
      Files.DuringPause = [&](int Pause) {
        if (Pause == 1) C.FinishWriting();
      };
      EXPECT_EQ(Write(), "");
      EXPECT_EQ(ReadFile(File), C.After);
      EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
    }
  }
}

TEST_F(SettingsWriteTest, AFileLeftAloneIsWrittenAtOnce) {
  WriteFile(File, Full);
  LeftAloneLongAgo();
  EXPECT_EQ(Write(), "");
  EXPECT_EQ(Files.Pauses, 0);
  EXPECT_EQ(ReadFile(File), FullSet);
}

// Whether the file is left alone is known only once the wait is over: a
// change time ahead of the clock (another machine's clock, on a shared
// folder) is watched for the whole wait.
TEST_F(SettingsWriteTest, AChangeTimeAheadOfTheClockIsWaitedOut) {
  WriteFile(File, Full);
  Files.Wall = ChangeTimeOf(File) - 1000 * Millisecond;
  EXPECT_EQ(Write(), "");
  EXPECT_EQ(Files.Pauses, 1);
  EXPECT_EQ(ReadFile(File), FullSet);
}

// A program that never leaves the file alone: the write gives up within its
// bound, with the error, and never puts its copy over the program's.
TEST_F(SettingsWriteTest, AFileThatNeverSettlesIsTheError) {
  WriteFile(File, Full);
  ChangedAMomentAgo();
  std::string Latest;
  Files.DuringPause = [&](int Pause) {
    Latest = Full + "; version " + std::to_string(Pause) + "\r\n";
    WriteInPlace(File, Latest);
    Files.Wall = ChangeTimeOf(File) + Millisecond;
  };
  EXPECT_EQ(Write(), Error);
  EXPECT_EQ(ReadFile(File), Latest);
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
  EXPECT_GE(Files.Steady, 2900 * Millisecond);
  EXPECT_LE(Files.Steady, 3000 * Millisecond);
}

// Another run of ours holds the settings folder's lock: the write waits for
// it, and gives up when it is not let go within the bound.
TEST_F(SettingsWriteTest, AnotherRunsLockIsWaitedFor) {
  for (const bool LetGo : {true, false}) {
    SCOPED_TRACE(LetGo ? "let go" : "kept");
    WriteFile(File, Full);
    LeftAloneLongAgo();
    Files.Steady = {};
    int Lock = ::open(Dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(Lock, LOCK_EX), 0);
    Files.DuringPause = [&](int Pause) {
      if (LetGo && Pause == 5) {
        ::close(Lock);
        Lock = -1;
      }
    };
    EXPECT_EQ(Write(), LetGo ? "" : Error);
    EXPECT_EQ(ReadFile(File), LetGo ? FullSet : Full);
    if (!LetGo) {
      EXPECT_GE(Files.Steady, 2900 * Millisecond);
    }
    if (Lock >= 0) ::close(Lock);
  }
}

// A temporary left by a run that ended before its rename goes; another run's
// can never be there, since only the lock's holder writes one.
// (Also when the key is set already and nothing else is written.)
TEST_F(SettingsWriteTest, ATemporaryLeftByAnEndedRunGoes) {
  for (const std::string& Before : {Full, FullSet}) {
    WriteFile(File, Before);
    WriteFile(File + ".partial", "[update]\r\nbrelwick_restart=");
    LeftAloneLongAgo();
    EXPECT_EQ(Write(), "");
    EXPECT_EQ(ReadFile(File), FullSet);
    EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
  }
}

// The size arithmetic at the width of a 32-bit program: a file of 4 GiB or
// more fits no size there, and no sum or rounding wraps.
TEST(SizesTest, NothingWrapsAt32Bits) {
  using Size = uint32_t;
  constexpr uint64_t Max = 0xFFFFFFFFu;
  EXPECT_EQ(SizeFrom<Size>(Max), Size{0xFFFFFFFFu});
  EXPECT_EQ(SizeFrom<Size>(Max + 1), std::nullopt);
  EXPECT_EQ(SizeFrom<Size>(600ULL << 30), std::nullopt);
  EXPECT_EQ(SizeSum<Size>(0xFFFFFFFEu, 1), Size{0xFFFFFFFFu});
  EXPECT_EQ(SizeSum<Size>(0xFFFFFFFFu, 1), std::nullopt);
  EXPECT_EQ(SizeSum<Size>(0x80000000u, 0x80000000u), std::nullopt);
  EXPECT_EQ(RoundedUp<Size>(1, 2u << 20), Size{2u << 20});
  EXPECT_EQ(RoundedUp<Size>(2u << 20, 2u << 20), Size{2u << 20});
  EXPECT_EQ(RoundedUp<Size>(0xFFE00000u, 2u << 20), Size{0xFFE00000u});
  EXPECT_EQ(RoundedUp<Size>(0xFFE00001u, 2u << 20), std::nullopt);
}

}  // namespace
}  // namespace updater
