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
