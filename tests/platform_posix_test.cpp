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

namespace updater {
namespace {

using testing::Exists;
using testing::ListFolder;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

mode_t ModeOf(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

// Runs Body in a child process whose writes may not grow a file past Limit
// bytes: a real write failure halfway through. Answers Body's result.
bool WithFileSizeLimit(rlim_t Limit, const std::function<bool()>& Body) {
  const pid_t Child = ::fork();
  if (Child == 0) {
    const rlimit Cap{Limit, Limit};
    ::setrlimit(RLIMIT_FSIZE, &Cap);
    ::signal(SIGXFSZ, SIG_IGN);
    bool Result = false;
    try {
      Result = Body();
    } catch (...) {
    }
    ::_exit(Result ? 0 : 1);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  TempDir Dir;
  PosixPlatform P{0, nullptr};
};

TEST_F(PosixPlatformTest, FileExistsFollowsLinksAndRefusesFolders) {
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
  EXPECT_FALSE(P.FileExists(Dir / "file/below"));
}

TEST_F(PosixPlatformTest, CopyReplacesAndKeepsPermissionBits) {
  const std::string Big(3 << 20, 'b');
  WriteFile(Dir / "from", Big);
  ::chmod((Dir / "from").c_str(), 0750);
  WriteFile(Dir / "to", "stale and longer than nothing");
  EXPECT_TRUE(P.CopyFileTo(Dir / "from", Dir / "to"));
  EXPECT_EQ(ReadFile(Dir / "to"), Big);
  EXPECT_EQ(ModeOf(Dir / "to"), 0750u);
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"from", "to"}));
}

TEST_F(PosixPlatformTest, CopyFailuresLeaveNoPartialFile) {
  WriteFile(Dir / "from", std::string(1 << 20, 'x'));
  ::mkdir((Dir / "folder").c_str(), 0755);
  EXPECT_FALSE(P.CopyFileTo(Dir / "missing", Dir / "to"));
  EXPECT_FALSE(P.CopyFileTo(Dir / "from", Dir / "folder"));
  EXPECT_FALSE(P.CopyFileTo(Dir / "folder", Dir / "to"));
  EXPECT_FALSE(WithFileSizeLimit(64 << 10, [&] { return P.CopyFileTo(Dir / "from", Dir / "to"); }));
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"folder", "from"}));
}

TEST_F(PosixPlatformTest, RenameNeverReplaces) {
  WriteFile(Dir / "a", "A");
  WriteFile(Dir / "b", "B");
  EXPECT_FALSE(P.RenameFile(Dir / "a", Dir / "b"));
  EXPECT_FALSE(P.RenameFile(Dir / "missing", Dir / "c"));
  EXPECT_EQ(ReadFile(Dir / "a"), "A");
  EXPECT_EQ(ReadFile(Dir / "b"), "B");
  EXPECT_TRUE(P.RenameFile(Dir / "a", Dir / "c"));
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ReadFile(Dir / "c"), "A");
}

TEST_F(PosixPlatformTest, DeleteAnswersWhetherTheFileWent) {
  WriteFile(Dir / "a", "A");
  ::mkdir((Dir / "folder").c_str(), 0755);
  EXPECT_TRUE(P.DeleteFileAt(Dir / "a"));
  EXPECT_FALSE(Exists(Dir / "a"));
  EXPECT_FALSE(P.DeleteFileAt(Dir / "a"));
  EXPECT_FALSE(P.DeleteFileAt(Dir / "folder"));
  EXPECT_TRUE(Exists(Dir / "folder"));
}

TEST(DocumentsFromUserDirsTest, ReadsTheDocumentsEntry) {
  struct Case {
    const char* Text;
    const char* Expected;
  };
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
    Saved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    Value ? ::setenv(Name, Value, 1) : ::unsetenv(Name);
  }
  ~ScopedEnv() {
    for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
      It->second ? ::setenv(It->first.c_str(), It->second->c_str(), 1)
                 : ::unsetenv(It->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(PosixPlatformTest, DocumentsFolderFromTheEnvironment) {
  ScopedEnv Env;
  Env.Set("HOME", Dir.Path().c_str());
  Env.Set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(P.DocumentsFolder(), Dir / "Documents");

  ::mkdir((Dir / ".config").c_str(), 0755);
  WriteFile(Dir / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(P.DocumentsFolder(), Dir / "Docs");

  ::mkdir((Dir / "cfg").c_str(), 0755);
  WriteFile(Dir / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
  Env.Set("XDG_CONFIG_HOME", (Dir / "cfg").c_str());
  EXPECT_EQ(P.DocumentsFolder(), "/srv/papers");

  Env.Set("HOME", "");
  EXPECT_EQ(P.DocumentsFolder(), "");
  Env.Set("HOME", nullptr);
  EXPECT_EQ(P.DocumentsFolder(), "");
}

class IniFileTest : public PosixPlatformTest {
 protected:
  void Write(const std::string& Path) { P.WriteIniString(Path, "update", "dorn_restart", "N"); }
  // The error a failed write raises, or "" when it succeeded.
  std::string ErrorOf(const std::string& Path) {
    try {
      Write(Path);
      return "";
    } catch (const SettingsWriteError& Error) {
      return Error.what();
    }
  }
};

TEST_F(IniFileTest, CreatesAMissingFileButNeverAFolder) {
  Write(Dir / "user.ini");
  EXPECT_EQ(ReadFile(Dir / "user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(ErrorOf(Dir / "missing/user.ini"), "Unable to write to " + Dir / "missing/user.ini");
  EXPECT_FALSE(Exists(Dir / "missing"));
}

TEST_F(IniFileTest, KeepsPermissionBitsAndEveryOtherByte) {
  const std::string Before = "; kept\n[ui]\nlang=中文\n[update]\ndorn_restart=Y\n\n[x]\n";
  WriteFile(Dir / "user.ini", Before);
  ::chmod((Dir / "user.ini").c_str(), 0604);
  Write(Dir / "user.ini");
  EXPECT_EQ(ReadFile(Dir / "user.ini"),
            "; kept\n[ui]\nlang=中文\n[update]\ndorn_restart=N\n\n[x]\n");
  EXPECT_EQ(ModeOf(Dir / "user.ini"), 0604u);
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
}

TEST_F(IniFileTest, WritesThroughALinkAndKeepsIt) {
  ::mkdir((Dir / "real").c_str(), 0755);
  ::mkdir((Dir / "settings").c_str(), 0755);
  WriteFile(Dir / "real/shared.ini", "[update]\n");
  ::symlink("../real/shared.ini", (Dir / "settings/user.ini").c_str());
  Write(Dir / "settings/user.ini");
  struct stat Info;
  ASSERT_EQ(::lstat((Dir / "settings/user.ini").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISLNK(Info.st_mode));
  EXPECT_EQ(ReadFile(Dir / "real/shared.ini"), "[update]\ndorn_restart=N\n");
  EXPECT_EQ(ListFolder(Dir / "real"), std::vector<std::string>{"shared.ini"});
}

TEST_F(IniFileTest, FailedWritesLeaveTheFileAsItWas) {
  ::mkdir((Dir / "user.ini").c_str(), 0755);
  EXPECT_EQ(ErrorOf(Dir / "user.ini"), "Unable to write to " + Dir / "user.ini");

  // Too big to be written again in full: the old file must survive whole.
  const std::string Big = "[update]\n" + std::string(256 << 10, ';') + "\n";
  WriteFile(Dir / "big.ini", Big);
  EXPECT_FALSE(WithFileSizeLimit(64 << 10, [&] { return ErrorOf(Dir / "big.ini").empty(); }));
  EXPECT_EQ(ReadFile(Dir / "big.ini"), Big);
  EXPECT_EQ(ListFolder(Dir.Path()), (std::vector<std::string>{"big.ini", "user.ini"}));
}

// Rewritten by root (an administrator's run, say), the file is still its
// owner's, in its group; a user in the file's group keeps that group.
TEST_F(IniFileTest, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t Nobody = 65534;
  WriteFile(Dir / "user.ini", "[update]\ndorn_restart=Y\n");
  ASSERT_EQ(::chown((Dir / "user.ini").c_str(), Nobody, Nobody), 0);
  Write(Dir / "user.ini");
  struct stat Info;
  ASSERT_EQ(::stat((Dir / "user.ini").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_uid, Nobody);
  EXPECT_EQ(Info.st_gid, Nobody);
  EXPECT_EQ(ReadFile(Dir / "user.ini"), "[update]\ndorn_restart=N\n");
}

// A file larger than the program can hold in memory (sparse, on a file
// system that allows it: 200 TiB, more than a process can address) is a file
// it cannot write: the settings error, and the file as it was.
TEST_F(IniFileTest, AFileTooLargeToHoldIsTheError) {
  TempDir Shm("/dev/shm");
  const std::string Huge = Shm / "user.ini";
  WriteFile(Huge, "[update]\n");
  if (::truncate(Huge.c_str(), off_t{200} << 40) != 0)
    GTEST_SKIP() << "no file system here holds a file this large";
  EXPECT_EQ(ErrorOf(Huge), "Unable to write to " + Huge);
  struct stat Info;
  ASSERT_EQ(::stat(Huge.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_size, off_t{200} << 40);
  EXPECT_EQ(ListFolder(Shm.Path()), std::vector<std::string>{"user.ini"});
}

TEST_F(IniFileTest, AKeyAlreadySetIsLeftAlone) {
  WriteFile(Dir / "user.ini", "[update]\ndorn_restart=N\n");
  struct stat Before, After;
  ASSERT_EQ(::stat((Dir / "user.ini").c_str(), &Before), 0);
  Write(Dir / "user.ini");
  // The very same file, not rewritten: any write would put a new one in place.
  ASSERT_EQ(::stat((Dir / "user.ini").c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino);
  EXPECT_EQ(ReadFile(Dir / "user.ini"), "[update]\ndorn_restart=N\n");
  EXPECT_EQ(ListFolder(Dir.Path()), std::vector<std::string>{"user.ini"});
}

}  // namespace
}  // namespace updater
