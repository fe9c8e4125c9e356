/*
 * Checks CopyFileTo on a real PosixFileSystem: the target's content and permission bits are
 * replaced, and failures leave the folder listing as it was. Deadline is driven by a fake clock
 * that moves only when it pauses.
 */
#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_system_posix.h"
#include "tests/support/faulty_files.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace updater {
namespace {

using testing::ListFolder;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WithFileSizeLimit;
using testing::WriteFile;

class WholeFile : public ::testing::Test {
 protected:
  TempDir Dir;
  PosixFileSystem Files;
};

TEST_F(WholeFile, CopyReplacesAndKeepsPermissionBits) {
  // 3 << 20 is 3,145,728 bytes.
  const std::string Big(3 << 20, 'b');
  WriteFile(Dir / "from", Big);
  ::chmod((Dir / "from").c_str(), 0750);
  WriteFile(Dir / "to", "stale and longer than nothing");
  EXPECT_TRUE(CopyFileTo(Files, Dir / "from", Dir / "to"));
  EXPECT_EQ(ReadFile(Dir / "to"), Big);
  EXPECT_EQ(ModeOf(Dir / "to"), 0750u);
  // Only "from" and "to" are listed, so the copy left no temporary file beside the target.
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"from", "to"}));
}

TEST_F(WholeFile, CopyFailuresLeaveNoPartialFile) {
  WriteFile(Dir / "from", std::string(1 << 20, 'x'));
  ::mkdir((Dir / "folder").c_str(), 0755);
  EXPECT_FALSE(CopyFileTo(Files, Dir / "missing", Dir / "to"));
  EXPECT_FALSE(CopyFileTo(Files, Dir / "from", Dir / "folder"));
  EXPECT_FALSE(CopyFileTo(Files, Dir / "folder", Dir / "to"));
  // A limit of 64 << 10 (65,536 bytes) against the 1,048,576-byte source cuts the write partway,
  // so the copy must fail.
  EXPECT_FALSE(
      WithFileSizeLimit(64 << 10, [&] { return CopyFileTo(Files, Dir / "from", Dir / "to"); }));
  // No "to" after any failure, including the cut write.
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"folder", "from"}));
}

// A clock that moves only as the deadline pauses, and records each pause.
class PausedClock : public testing::WrappedFiles {
 public:
  PausedClock() : WrappedFiles(Real) {}
  Nanoseconds Now{};
  std::vector<Nanoseconds> Pauses;
  // The deadline reads only this value, which changes only through Pause.
  Nanoseconds SteadyClock() override { return Now; }
  void Pause(Nanoseconds Length) override {
    Pauses.push_back(Length);
    Now += Length;
  }

 private:
  PosixFileSystem Real;
};

// A deadline never pauses past its bound: PauseWithin shortens its last
// pause to what is left and then refuses; Pause refuses one that would pass
// the bound, without pausing.
TEST(Deadline, NeverPausesPastItsBound) {
  constexpr Nanoseconds Ms = std::chrono::milliseconds(1);
  PausedClock Clock;
  Deadline Wait(Clock, 100 * Ms);
  EXPECT_TRUE(Wait.Pause(60 * Ms));
  // 60 ms of the 100 are used, so a second 60 ms would reach 120: refused, and nothing is
  // recorded.
  EXPECT_FALSE(Wait.Pause(60 * Ms));
  // Only 40 ms is left, so this pause is shortened to 40 ms, bringing Now to exactly 100 ms.
  EXPECT_TRUE(Wait.PauseWithin(60 * Ms));
  EXPECT_EQ(Wait.Left(), Nanoseconds::zero());
  EXPECT_FALSE(Wait.PauseWithin(60 * Ms));
  EXPECT_FALSE(Wait.Pause(Nanoseconds::zero() + Ms));
  EXPECT_EQ(Clock.Pauses, (std::vector<Nanoseconds>{60 * Ms, 40 * Ms}));
}

}  // namespace
}  // namespace updater
