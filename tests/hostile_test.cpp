// Input nobody should give the updater, and paths few would expect.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/install_fixture.h"

namespace updater {
namespace {

using namespace testing;
using namespace std::string_literals;

// Every run here in an install folder whose path has Chinese characters and
// a blank in it.
class Hostile : public EndToEnd {
 protected:
  Hostile() : EndToEnd("程序/选型 工具") {}
};

TEST_F(Hostile, TypicalRun) {
  Put("dorn.exe", Program("cur"));
  Put("dorn.exe.old", Program("old"));
  Put("dorn.exe~", Program("new"));
  const RunResult R = Run({"dorn"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(), (Folder{{"dorn.exe", Program("new")}, {"dorn.exe.old", Program("cur")}}));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

// A file mounted over the backup's name (a bind mount): the same file shows
// under both names, as a hard link would, but the folder holds it under the
// executable's name alone. The swap cannot be made, and no rename takes
// that for a hard link and removes the executable's name: the program stays
// where it is, and it is the one started.
TEST_F(Hostile, AProgramMountedOverTheBackupsNameIsNoSecondName) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount needs root";
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe.old", "");
  Put("brelwick.exe~", Program("new"));
  RunOptions O = Options({"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                          "mount --bind brelwick.exe brelwick.exe.old && exec ./updater brelwick"});
  const RunResult R = RunProgram("/usr/bin/unshare", O);
  LastStarted = R.Started;
  EXPECT_EQ(R.ExitStatus, 0) << R.Errors;
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("cur")},
                                  {"brelwick.exe.old", ""},
                                  {"brelwick.exe~", Program("new")}}));
}

TEST_F(Hostile, InstallFolderReachedThroughALink) {
  const std::string Link = Root / "link";
  ASSERT_EQ(::symlink(Install.c_str(), Link.c_str()), 0);
  Put("brelwick.exe.old", Program("old"));
  Put("brelwick.exe~", Program("new"));
  RunOptions O = Options({"brelwick"}, Link);
  const RunResult R = RunProgram(Link + "/updater", O);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("old")}}));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("brelwick.exe")});
}

// One updater shared by two installs: started through a link to it in another
// folder, it works on the files beside the link, the name it was started by.
TEST_F(Hostile, ALinkToTheUpdaterWorksBesideTheLink) {
  const std::string Other = Root / "other";
  ::mkdir(Other.c_str(), 0755);
  ASSERT_EQ(::symlink((Install + "/updater").c_str(), (Other + "/updater").c_str()), 0);
  Put("brelwick.exe", Program("cur"));
  Put("brelwick.exe~", Program("new"));
  Put("brelwick.exe", Program("other-cur"), Other);
  Put("brelwick.exe~", Program("other-new"), Other);
  const RunResult R = RunProgram(Other + "/updater", Options({"brelwick"}));
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(InstallNow(),
            (Folder{{"brelwick.exe", Program("cur")}, {"brelwick.exe~", Program("new")}}));
  EXPECT_EQ(ReadFile(Other + "/brelwick.exe"), Program("other-new"));
  EXPECT_EQ(ReadFile(Other + "/brelwick.exe.old"), Program("other-cur"));
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFrom(Other, "brelwick.exe")});
}

// Folders nested so deep that full paths pass PATH_MAX: built, used and
// removed one level at a time, as the system allows nothing else.
class DeepFolder {
 public:
  explicit DeepFolder(const std::string& Base) : Root(Base), Deep(Base) {
    Fd = ::open(Base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int Level = 0; Level < 24; ++Level) {
      const std::string Name = "level-" + std::to_string(Level) + "-" + std::string(200, 'd');
      ::mkdirat(Fd, Name.c_str(), 0755);
      const int Next = ::openat(Fd, Name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(Fd);
      Fd = Next;
      Deep += "/" + Name;
    }
  }
  ~DeepFolder() {
    ::close(Fd);
    // std::filesystem gives up past PATH_MAX; rm walks the tree relative to each folder.
    std::system(("rm -rf '" + Root + "/level-0-" + std::string(200, 'd') + "'").c_str());
  }
  void PutDeep(const std::string& Name, const std::string& Content) {
    const int File = ::openat(Fd, Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_EQ(::write(File, Content.data(), Content.size()), static_cast<ssize_t>(Content.size()));
    ::close(File);
  }
  std::string ReadDeep(const std::string& Name) {
    const int File = ::openat(Fd, Name.c_str(), O_RDONLY);
    if (File < 0) return "<missing>";
    std::string Content;
    char Buffer[65536];
    for (ssize_t Got; (Got = ::read(File, Buffer, sizeof Buffer)) > 0;)
      Content.append(Buffer, static_cast<size_t>(Got));
    ::close(File);
    return Content;
  }

  const std::string Root;
  std::string Deep;  // the folder's full path
  int Fd = -1;
};

TEST_F(Hostile, RunFromAFolderPastPathMax) {
  DeepFolder Far(Root.Path());
  ASSERT_GT(Far.Deep.size(), 4096u);
  Far.PutDeep("updater", ReadFile(UPDATER_BINARY));
  Far.PutDeep("brelwick.exe.old", Program("old"));
  Far.PutDeep("brelwick.exe~", Program("new"));
  Far.PutDeep("dorn.exe.old", Program("d"));
  const RunResult R = RunProgram("./updater", Options({"brelwick"}, Far.Deep));
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered + DornRecovered);
  EXPECT_EQ(Far.ReadDeep("brelwick.exe"), Program("new"));
  EXPECT_EQ(Far.ReadDeep("brelwick.exe.old"), Program("old"));
  EXPECT_EQ(Far.ReadDeep("brelwick.exe~"), "<missing>");
  EXPECT_EQ(Far.ReadDeep("dorn.exe"), Program("d"));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\nbrelwick_restart=N\r\n");
  // The system cannot name the program's folder, but the program started in it.
  EXPECT_EQ(Launches(),
            std::vector<std::string>{"exe=./brelwick.exe\ncwd=<too long>\nsession=own\n" + Clean});
}

TEST_F(Hostile, OddSettingsFiles) {
  Put("dorn.exe", Program("d"));
  const std::string Big(50 << 20, 'x');
  struct Case {
    const char* Name;
    std::string Before;
    std::string After;
  };
  for (const Case& C :
       std::vector<Case>{{"50 MB, the section in the middle",
                          "[a]\r\nk=" + Big + "\r\n[update]\r\nx=1\r\n[b]\r\nk=" + Big + "\r\n",
                          "[a]\r\nk=" + Big +
                              "\r\n[update]\r\nx=1\r\ndorn_restart=N\r\n[b]\r\nk=" + Big + "\r\n"},
                         {"NUL bytes and invalid UTF-8",
                          "[\0\xFF]\n\xC3\x28=\0\n[update]\ndorn_restart=\xFE\0\n;\xE4\xB8\n"s,
                          "[\0\xFF]\n\xC3\x28=\0\n[update]\ndorn_restart=N\n;\xE4\xB8\n"s}}) {
    SCOPED_TRACE(C.Name);
    WriteFile(Settings + "/user.ini", C.Before);
    const RunResult R = Run({"dorn"});
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_TRUE(ReadFile(Settings + "/user.ini") == C.After);
  }

  std::filesystem::remove(Settings + "/user.ini");
  ::mkdir((Settings + "/user.ini").c_str(), 0755);
  const RunResult R = Run({"dorn"});
  EXPECT_EQ(R.ExitStatus, 1);
  EXPECT_EQ(R.Errors, "updater: Unable to write to " + Settings + "/user.ini\n");
  EXPECT_TRUE(std::filesystem::is_directory(Settings + "/user.ini"));
  EXPECT_EQ(Launches().size(), 2u);
  EXPECT_TRUE(NothingStarted());
}

// A FIFO named like a file the updater reads blocks a reader until a writer
// comes, which none ever does: the updater must never wait on one.
TEST_F(Hostile, FifosNamedLikeItsFilesNeverBlockIt) {
  const auto Fifo = [](const std::string& Path) { ASSERT_EQ(::mkfifo(Path.c_str(), 0644), 0); };
  const auto RunBounded = [&](const std::vector<std::string>& Arguments) {
    RunOptions O = Options(Arguments);
    O.Seconds = 20;
    const RunResult R = RunProgram(Install + "/updater", O);
    EXPECT_FALSE(R.TimedOut) << "the updater waited on a FIFO";
    LastStarted = R.Started;
    return R;
  };

  // As the backup copy: no program, so there is nothing to restore and
  // nothing to tell.
  Fifo(Install + "/brelwick.exe.old");
  RunResult R = RunBounded({});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, "");
  EXPECT_FALSE(Exists(Install + "/brelwick.exe"));
  std::filesystem::remove(Install + "/brelwick.exe.old");

  // As user-dirs.dirs: it names no Documents folder, so ~/Documents it is.
  Put("dorn.exe", Program("d"));
  std::filesystem::create_directories(Home + "/.config");
  Fifo(Home + "/.config/user-dirs.dirs");
  R = RunBounded({"dorn"});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(LastStarted, 1);

  // As user.ini: no settings file to write.
  std::filesystem::remove(Settings + "/user.ini");
  Fifo(Settings + "/user.ini");
  R = RunBounded({"dorn"});
  EXPECT_EQ(R.ExitStatus, 1);
  EXPECT_EQ(R.Errors, "updater: Unable to write to " + Settings + "/user.ini\n");
  EXPECT_TRUE(NothingStarted());
}

// The program that started the updater hands over and exits at once; the
// updater's standard error may be a pipe nobody reads any more. A notice
// written there fails, and the run goes on to its end.
TEST_F(Hostile, NoticesToAPipeNobodyReads) {
  Put("brelwick.exe.old", Program("b-old"));
  Put("dorn.exe", Program("cur"));
  Put("dorn.exe~", Program("new"));
  RunOptions O = Options({"dorn"});
  O.ErrorsToClosedPipe = true;
  const RunResult R = RunProgram(Install + "/updater", O);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-old")},
                                  {"brelwick.exe.old", Program("b-old")},
                                  {"dorn.exe", Program("new")},
                                  {"dorn.exe.old", Program("cur")}}));
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\ndorn_restart=N\r\n");
  EXPECT_EQ(R.Started, 1);
}

}  // namespace
}  // namespace updater
