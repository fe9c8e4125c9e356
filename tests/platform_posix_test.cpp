/*
 * Checks the POSIX platform's file operations in a fresh temporary folder: whether a file exists,
 * copying, renaming, deleting, and finding the documents folder from user-dirs text and from the
 * environment. Most file tests end by listing the folder, so a temporary or partial file left
 * behind fails them. ScopedEnv changes environment variables for one test and restores them in
 * reverse order when it goes.
 */
#include "platform/platform_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace updater {
namespace {

using testing::Exists;
using testing::ListFolder;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WithFileSizeLimit;
using testing::WriteFile;

class PlatformPosix : public ::testing::Test {
 protected:
  TempDir Dir;
  PosixPlatform P{0, nullptr};
};

TEST_F(PlatformPosix, FileExistsFollowsLinksAndRefusesFolders) {
  WriteFile(Dir / "file", "x");
  ::mkdir((Dir / "folder").c_str(), 0755);
  ::symlink("file", (Dir / "to-file").c_str());
  ::symlink("folder", (Dir / "to-folder").c_str());
  ::symlink("nowhere", (Dir / "dangling").c_str());
  EXPECT_TRUE(P.FileExists(Dir / "file"));
  EXPECT_TRUE(P.FileExists(Dir / "to-file"));
  EXPECT_FALSE(P.FileExists(Dir / "folder"));
  EXPECT_FALSE(P.FileExists(Dir / "to-folder"));
  EXPECT_FALSE(P.FileExists(Dir / "dangling"));
  EXPECT_FALSE(P.FileExists(Dir / "missing"));
  // A name below a regular file counts as absent, not as an error.
  EXPECT_FALSE(P.FileExists(Dir / "file/below"));
}

TEST_F(PlatformPosix, CopyReplacesAndKeepsPermissionBits) {
  const std::string Big(3 << 20, 'b');
  WriteFile(Dir / "from", Big);
  ::chmod((Dir / "from").c_str(), 0750);
  // The old target's contents are replaced; the listing afterwards shows no temporary left beside
  // it.
  WriteFile(Dir / "to", "stale and longer than nothing");
  EXPECT_TRUE(P.CopyFileTo(Dir / "from", Dir / "to"));
  EXPECT_EQ(ReadFile(Dir / "to"), Big);
  EXPECT_EQ(ModeOf(Dir / "to"), 0750u);
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"from", "to"}));
}

TEST_F(PlatformPosix, CopyFailuresLeaveNoPartialFile) {
  WriteFile(Dir / "from", std::string(1 << 20, 'x'));
  ::mkdir((Dir / "folder").c_str(), 0755);
  EXPECT_FALSE(P.CopyFileTo(Dir / "missing", Dir / "to"));
  EXPECT_FALSE(P.CopyFileTo(Dir / "from", Dir / "folder"));
  EXPECT_FALSE(P.CopyFileTo(Dir / "folder", Dir / "to"));
  // Under a 64 KiB file size limit the 1 MiB copy fails partway through; the listing below shows
  // the partial output was removed.
  EXPECT_FALSE(WithFileSizeLimit(64 << 10, [&] { return P.CopyFileTo(Dir / "from", Dir / "to"); }));
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"folder", "from"}));
}

TEST_F(PlatformPosix, RenameNeverReplaces) {
  WriteFile(Dir / "a", "A");
  WriteFile(Dir / "b", "B");
  // Unlike rename(2), this refuses an existing target and leaves both files untouched.
  EXPECT_FALSE(P.RenameFile(Dir / "a", Dir / "b"));
  EXPECT_FALSE(P.RenameFile(Dir / "missing", Dir / "c"));
  EXPECT_EQ(ReadFile(Dir / "a"), "A");
  EXPECT_EQ(ReadFile(Dir / "b"), "B");
  EXPECT_TRUE(P.RenameFile(Dir / "a", Dir / "c"));
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ReadFile(Dir / "c"), "A");
}

TEST_F(PlatformPosix, DeleteAnswersWhetherTheFileWent) {
  WriteFile(Dir / "a", "A");
  ::mkdir((Dir / "folder").c_str(), 0755);
  EXPECT_TRUE(P.DeleteFileAt(Dir / "a"));
  EXPECT_FALSE(Exists(Dir / "a"));
  // A second delete of the same name answers false: the answer is whether this call removed the
  // file.
  EXPECT_FALSE(P.DeleteFileAt(Dir / "a"));
  EXPECT_FALSE(P.DeleteFileAt(Dir / "folder"));
  EXPECT_TRUE(Exists(Dir / "folder"));
}

TEST_F(PlatformPosix, DocumentsFromUserDirs) {
  struct Case {
    const char* Text;
    const char* Expected;
  };
  // Only the last uncommented XDG_DOCUMENTS_DIR line counts, and spaces around it are allowed; a
  // trailing slash is dropped and escaped quotes are unescaped; $HOME is replaced only as a whole
  // word; relative, unquoted or unterminated values and other keys give an empty result.
  for (const Case& C : std::vector<Case>{
           {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
           {"# XDG_DOCUMENTS_DIR=\"/no\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"", "/data/docs"},
           {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR = \"$HOME\"\n", "/home/u"},
           {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},
           {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
           {"XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", "/home/u/文档"},
           {"XDG_DOCUMENTS_DIR=\"relative\"\n", ""},
           {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", ""},
           {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", ""},
           {"XDG_DOCUMENTS_DIR=\"/unterminated\n", ""},
           {"XDG_DOCUMENTS_DIRX=\"/other\"\n", ""},
           {"", ""}}) {
    EXPECT_EQ(DocumentsFromUserDirs(C.Text, "/home/u"), C.Expected) << C.Text;
  }
}

// Sets environment variables for one test and puts them back after.
class ScopedEnv {
 public:
  void Set(const char* Name, const char* Value) {
    const char* Old = std::getenv(Name);
    // A variable that was unset is saved as nullopt, so it is unset again later rather than set to
    // empty.
    Saved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    Value ? ::setenv(Name, Value, 1) : ::unsetenv(Name);
  }
  ~ScopedEnv() {
    // Restoring in reverse means a name set twice ends with the value it had before the first Set.
    for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
      It->second ? ::setenv(It->first.c_str(), It->second->c_str(), 1)
                 : ::unsetenv(It->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(PlatformPosix, DocumentsFolderFromTheEnvironment) {
  ScopedEnv Env;
  Env.Set("HOME", Dir.Path().c_str());
  Env.Set("XDG_CONFIG_HOME", nullptr);
  // With XDG_CONFIG_HOME unset and no user-dirs file, the folder is Documents under HOME.
  EXPECT_EQ(P.DocumentsFolder(), Dir / "Documents");

  ::mkdir((Dir / ".config").c_str(), 0755);
  WriteFile(Dir / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(P.DocumentsFolder(), Dir / "Docs");

  ::mkdir((Dir / "cfg").c_str(), 0755);
  WriteFile(Dir / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
  // XDG_CONFIG_HOME takes precedence over HOME/.config, and an absolute entry is used as it
  // stands.
  Env.Set("XDG_CONFIG_HOME", (Dir / "cfg").c_str());
  EXPECT_EQ(P.DocumentsFolder(), "/srv/papers");

  // An empty or unset HOME gives an empty result, even though XDG_CONFIG_HOME still names a file
  // with an absolute entry.
  Env.Set("HOME", "");
  EXPECT_EQ(P.DocumentsFolder(), "");
  Env.Set("HOME", nullptr);
  EXPECT_EQ(P.DocumentsFolder(), "");
}

}  // namespace
}  // namespace updater
