/*
 * Checks CopyContents, which copies Size bytes between two open descriptors through a kernel-copy
 * function it is given. The kernel copies here answer with nothing, with a partial copy, with
 * EXDEV or with EIO. Each test copies the fixture's file "from" into a freshly truncated "to", and
 * a reported success must mean the target holds exactly the source.
 */
#include "platform/file_copy_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/files.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Kernel copies as file systems answer them.
ssize_t CopiesNothing(int, int, size_t) { return 0; }
ssize_t CopiesAFewBytesThenNothing(int In, int Out, size_t) {
  // The flag is static, so its answer alternates across every call in the process (5 bytes, then
  // 0, then 5 again), and each test starts from the state the last one left.
  static bool Once = false;
  Once = !Once;
  return Once ? CopyFileRange(In, Out, 5) : 0;
}
ssize_t CannotCopyHere(int, int, size_t) {
  errno = EXDEV;
  return -1;
}
ssize_t FailsOutright(int, int, size_t) {
  errno = EIO;
  return -1;
}

class FileCopyPosix : public ::testing::Test {
 protected:
  FileCopyPosix() { WriteFile(Dir / "from", Content); }
  bool Copy(KernelCopy Kernel, size_t Size) {
    const int In = ::open((Dir / "from").c_str(), O_RDONLY);
    // O_TRUNC empties the target on each call, so every kernel copy in the loop must produce the
    // whole file on its own.
    const int Out = ::open((Dir / "to").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool Copied = CopyContents(In, Out, Size, Kernel);
    ::close(In);
    ::close(Out);
    return Copied;
  }
  TempDir Dir;
  const std::string Content = "a program, " + std::string(200000, 'x') + " and its end";
};

TEST_F(FileCopyPosix, WholeWhateverTheKernelCopyAnswers) {
  for (const KernelCopy Kernel :
       {KernelCopy{CopyFileRange}, CopiesNothing, CopiesAFewBytesThenNothing, CannotCopyHere}) {
    ASSERT_TRUE(Copy(Kernel, Content.size()));
    EXPECT_EQ(ReadFile(Dir / "to"), Content);
  }
}

TEST_F(FileCopyPosix, FailsWhenTheCopyIsNotWhole) {
  EXPECT_FALSE(Copy(CopyFileRange, Content.size() + 1));  // the file changed meanwhile
  // An announced size one short of the real file must fail too, here with a kernel copy that
  // copies nothing.
  EXPECT_FALSE(Copy(CopiesNothing, Content.size() - 1));
  EXPECT_FALSE(Copy(FailsOutright, Content.size()));
}

}  // namespace
}  // namespace updater
