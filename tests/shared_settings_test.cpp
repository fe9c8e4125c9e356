// Another program writing user.ini while the built updater runs: the
// updater's file is always one whole version of the other program's, with
// the key set, or that program's own latest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "settings/settings_waits.h"
#include "tests/support/install_fixture.h"

namespace updater {
namespace {

using namespace testing;

// A version of user.ini as another program writes it: its number at the top
// and on every line (six digits: every version is as long), the key between.
std::string Version(int Number, const std::string& Key) {
  char Mark[16];
  std::snprintf(Mark, sizeof Mark, "v%06d", Number);
  std::string Text = "; ";
  Text += Mark;
  Text += "\r\n[update]\r\nbrelwick_restart=" + Key + "\r\n[ui]\r\n";
  for (int I = 0; I < 20000; ++I) Text += "line" + std::to_string(I) + "=" + Mark + "\r\n";
  return Text;
}

// The number of the version File holds, if it is one whole version (with the
// key set or not); else -1.
int VersionIn(const std::string& File, const std::string& Key) {
  const std::string Now = ReadFile(File);
  const int Number = Now.size() > 9 ? std::atoi(Now.c_str() + 3) : -1;
  return Number >= 0 && Now == Version(Number, Key) ? Number : -1;
}

// Another program writing user.ini while the updater runs. Like a program
// saving its settings, it writes one version, then leaves the file alone for
// a while (Gap: longer than the updater waits for a file to be left alone)
// before the next.
class SharedSettings : public EndToEnd {
 protected:
  // Lays out version 0, then runs the updater for brelwick while another
  // thread calls Write for versions 1, 2, 3 … until it answers false or the
  // run has ended; the run starts once the first version is written, or
  // earlier, when Write calls Start.
  void RunWhile(const std::function<bool(int)>& Write) {
    WriteFile(File, Version(0, "Y"));
    std::atomic<bool> Stop = false;
    Started = false;
    std::thread Sibling([&] {
      // Its writes are not to be stopped halfway by the scheduler for longer
      // than it means to pause (a real-time thread runs until it waits).
      const struct sched_param Priority = {1};
      ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &Priority);
      for (int Number = 1; !Stop && Write(Number); ++Number) {
        Start();
        std::this_thread::sleep_for(Gap);
      }
      Start();
    });
    while (!Started) std::this_thread::yield();
    const RunResult R = Run({"brelwick"});
    Stop = true;
    Sibling.join();
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(R.Errors, "");
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  }
  void Start() { Started = true; }

  std::atomic<bool> Started = false;
  const std::string File = Settings + "/user.ini";
  static constexpr std::chrono::nanoseconds Gap = Quiet + std::chrono::milliseconds(30);
};

// The other program replaces the file whole (a new file renamed over it), and
// stops once the file in place is no longer one of its own. The updater's
// file is always one whole version the other program wrote, with the key
// set; or, when the other program's rename came last, that program's
// version: never lines of two versions mixed.
TEST_F(SharedSettings, ReplacedMeanwhile) {
  Put("brelwick.exe", Program("cur"));
  ino_t Mine = 0;
  const auto Replace = [&](int Number) {
    struct stat Now;
    if (Number == 1 && ::stat(File.c_str(), &Now) == 0) Mine = Now.st_ino;
    WriteFile(File + ".sibling", Version(Number, "Y"));
    if (::stat(File.c_str(), &Now) != 0 || Now.st_ino != Mine) {
      ::unlink((File + ".sibling").c_str());
      return false;
    }
    ::rename((File + ".sibling").c_str(), File.c_str());
    Mine = ::stat(File.c_str(), &Now) == 0 ? Now.st_ino : 0;
    return true;
  };
  int KeySet = 0;
  // Until the updater's version has been seen in place five times: the other
  // program's last rename comes after it in some runs.
  for (int Trial = 0; KeySet < 5 && Trial < 100; ++Trial) {
    SCOPED_TRACE("trial " + std::to_string(Trial));
    RunWhile(Replace);
    const int WithKey = VersionIn(File, "N");
    EXPECT_TRUE(WithKey > 0 || VersionIn(File, "Y") > 0) << "not one version";
    KeySet += WithKey > 0;
  }
  EXPECT_EQ(KeySet, 5);
}

// The other program rewrites the file in place while the updater reads it:
// with one write of the whole version over the old one, or as the profile
// writer does, emptying the file first and then writing it (here with a
// pause between, shorter than the updater waits for the file to be left
// alone; the updater starts while the file is empty). A read that a write
// overlapped, or that found the file emptied, is made again, so the
// updater's file is one whole version with the key set.
// (The other program writes on into the file it holds open, which the
// updater's rename has taken out of its place.)
TEST_F(SharedSettings, RewrittenInPlaceMeanwhile) {
  Put("brelwick.exe", Program("cur"));
  for (const bool EmptiedFirst : {false, true}) {
    int Out = -1;
    const auto Rewrite = [&](int Number) {
      if (Number == 1) Out = ::open(File.c_str(), O_WRONLY | O_CLOEXEC);
      // Made before the file is touched: the pause between emptying it and
      // writing it is the one chosen, however slow the making.
      const std::string Text = Version(Number, "Y");
      struct stat Mine, Now;
      if (::fstat(Out, &Mine) != 0 || ::stat(File.c_str(), &Now) != 0 || Now.st_ino != Mine.st_ino)
        return false;
      if (EmptiedFirst) {
        if (::ftruncate(Out, 0) != 0) return false;
        // The updater starts while the file is empty: a read now looks whole.
        if (Number == 1) Start();
        std::this_thread::sleep_for(Quiet - std::chrono::milliseconds(20));
      }
      return ::pwrite(Out, Text.data(), Text.size(), 0) == static_cast<ssize_t>(Text.size());
    };
    for (int Trial = 0; Trial < 30; ++Trial) {
      SCOPED_TRACE(std::string(EmptiedFirst ? "emptied first" : "one write") + ", trial " +
                   std::to_string(Trial));
      RunWhile(Rewrite);
      ::close(Out);
      EXPECT_GT(VersionIn(File, "N"), 0) << "not one version with the key set";
    }
  }
}

// Another program keeps user.ini open for writing all the while, as a
// program may keep its settings open for as long as it runs, and writes
// nothing: the system cannot tell the updater that no writer is there, so
// the file is watched for the quiet time, found left alone, and written;
// never the settings error.
TEST_F(SharedSettings, HeldOpenForWritingAllTheRun) {
  Put("brelwick.exe", Program("cur"));
  WriteFile(File, Version(0, "Y"));
  const int Held = ::open(File.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(Held, 0);
  const RunResult R = Run({"brelwick"});
  ::close(Held);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "");
  EXPECT_EQ(ReadFile(File), Version(0, "N"));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

// Another program emptied user.ini a moment ago and has not written it yet,
// on a file system that keeps file times in whole seconds (exFAT here; FAT,
// ext4 with small inodes and some network shares alike), where the change
// time cannot tell how long ago that was. The file is watched to the end of
// the wait: once it has stayed empty all that time, it is trusted, the key
// set and the program started.
TEST_F(SharedSettings, EmptiedAMomentAgoWhereTimesAreWholeSeconds) {
  std::string Why;
  if (!OnExfat(Settings, Why)) GTEST_SKIP() << Why;
  Put("brelwick.exe", Program("cur"));
  WriteFile(File, "");
  const RunResult R = Run({"brelwick"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "");
  EXPECT_EQ(ReadFile(File), "[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

}  // namespace
}  // namespace updater
