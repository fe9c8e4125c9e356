/*
 * Runs PosixFileSystem's queries and changes against real entries in a temporary folder: regular
 * files, a folder, links to each and a dangling link. The tests pin down the boolean each call
 * answers and, after each change, what the folder holds.
 */
#include "platform/file_system_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.h"

namespace updater {
namespace {

using testing::Exists;
using testing::ListFolder;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class FileSystemPosix : public ::testing::Test {
 protected:
  TempDir Dir;
  PosixFileSystem Files;
};

TEST_F(FileSystemPosix, FileExistsFollowsLinksAndRefusesFolders) {
  WriteFile(Dir / "file", "x");
  ::mkdir((Dir / "folder").c_str(), 0755);
  ::symlink("file", (Dir / "to-file").c_str());
  ::symlink("folder", (Dir / "to-folder").c_str());
  ::symlink("nowhere", (Dir / "dangling").c_str());
  EXPECT_TRUE(Files.FileExists(Dir / "file"));
  EXPECT_TRUE(Files.FileExists(Dir / "to-file"));
  EXPECT_FALSE(Files.FileExists(Dir / "folder"));
  // A link is judged by what it points to, so a link to a folder is no file.
  EXPECT_FALSE(Files.FileExists(Dir / "to-folder"));
  EXPECT_FALSE(Files.FileExists(Dir / "dangling"));
  EXPECT_FALSE(Files.FileExists(Dir / "missing"));
  // A path that goes through a regular file as if it were a folder answers false.
  EXPECT_FALSE(Files.FileExists(Dir / "file/below"));
}

TEST_F(FileSystemPosix, RenameNeverReplaces) {
  WriteFile(Dir / "a", "A");
  WriteFile(Dir / "b", "B");
  // The target exists, so the rename must fail and leave both files as they were, as checked
  // below.
  EXPECT_FALSE(Files.RenameFile(Dir / "a", Dir / "b"));
  EXPECT_FALSE(Files.RenameFile(Dir / "missing", Dir / "c"));
  EXPECT_EQ(ReadFile(Dir / "a"), "A");
  EXPECT_EQ(ReadFile(Dir / "b"), "B");
  EXPECT_TRUE(Files.RenameFile(Dir / "a", Dir / "c"));
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ReadFile(Dir / "c"), "A");
}

TEST_F(FileSystemPosix, DeleteAnswersWhetherTheFileWent) {
  WriteFile(Dir / "a", "A");
  ::mkdir((Dir / "folder").c_str(), 0755);
  EXPECT_TRUE(Files.DeleteFileAt(Dir / "a"));
  EXPECT_FALSE(Exists(Dir / "a"));
  EXPECT_FALSE(Files.DeleteFileAt(Dir / "a"));
  // A folder is not deleted as a file, and it must still be there afterwards.
  EXPECT_FALSE(Files.DeleteFileAt(Dir / "folder"));
  EXPECT_TRUE(Exists(Dir / "folder"));
}

}  // namespace
}  // namespace updater
