// The updater against the limits of the machine: a full disk (a small tmpfs
// mounted for the test), no /proc, and rights it does not have (run as
// another user). All need root; without it the tests say so and are skipped.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/install_fixture.h"

namespace updater {
namespace {

using namespace testing;

class Limits : public EndToEnd {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "mounting a file system, hiding /proc and running as another user need root";
  }
};

TEST_F(Limits, RecoveryCopyOnAFullDisk) {
  // Room for the updater and the backup, and half the backup again.
  const std::string Updater = ReadFile(UPDATER_BINARY);
  const std::string Backup = Program("old") + std::string(2 << 20, 'x');
  if (!OnTmpfs(Install, Updater.size() + Backup.size() * 3 / 2 + (64 << 10)))
    GTEST_SKIP() << "the system refused to mount a tmpfs";
  Put("updater", Updater);
  Put("brelwick.exe.old", Backup);
  const RunResult R = Run({});
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(R.Errors, BrelwickRecovered);
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe.old", Backup}}));
}

// A system without /proc (a container, a mount namespace that hides it):
// the unnamed temporary cannot be given a name there, so the recovery copy
// and the settings write go through a named one, and leave none behind. The
// updater's folder is the one of the name it was started by, as with /proc:
// a relative name is made absolute before the program is started from it,
// and a link to the updater works beside the link.
TEST_F(Limits, WithoutProc) {
  if (testing::SanitizedBuild)
    GTEST_SKIP() << "the sanitizers' runtime reads its options and its checks from /proc";
  const std::string Other = Root / "other";
  ::mkdir(Other.c_str(), 0755);
  ASSERT_EQ(::symlink((Install + "/updater").c_str(), (Other + "/updater").c_str()), 0);
  struct Start {
    const char* Name;
    std::string Program;  // as started
    std::string From;     // the working folder
    std::string Folder;   // the folder it must work in
  };
  for (const Start& S : {Start{"by its full path", Install + "/updater", Install, Install},
                         Start{"by a relative path", "install/updater", Root.Path(), Install},
                         Start{"through a link elsewhere", "other/updater", Root.Path(), Other}}) {
    SCOPED_TRACE(S.Name);
    for (const char* Name : {"brelwick.exe", "brelwick.exe.old", "brelwick.exe~"}) {
      std::filesystem::remove(Install + "/" + Name);
      std::filesystem::remove(Other + "/" + Name);
    }
    std::filesystem::remove_all(Records);
    std::filesystem::create_directories(Records);
    Put("brelwick.exe.old", Program("old"), S.Folder);
    Put("brelwick.exe~", Program("new"), S.Folder);
    WriteFile(Settings + "/user.ini", "[update]\r\nbrelwick_restart=Y\r\n");
    RunOptions O = Options({"brelwick"}, S.From);
    O.WithoutProc = true;
    const RunResult R = RunProgram(S.Program, O);
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(R.Errors, BrelwickRecovered);
    EXPECT_EQ(ReadFile(S.Folder + "/brelwick.exe"), Program("new"));
    EXPECT_EQ(ReadFile(S.Folder + "/brelwick.exe.old"), Program("old"));
    EXPECT_EQ(ListFolder(S.Folder),
              (std::vector<std::string>{"brelwick.exe", "brelwick.exe.old", "updater"}));
    EXPECT_EQ(ReadFile(Settings + "/user.ini"), "[update]\r\nbrelwick_restart=N\r\n");
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    EXPECT_EQ(Launches(), std::vector<std::string>{StartedFrom(S.Folder, "brelwick.exe")});
  }
}

// The ordinary user owns the settings folder but nothing in the install
// folder.
TEST_F(Limits, BackupCopyTheUserMayNotDelete) {
  HandSettingsTo(Nobody);
  ::chmod(Install.c_str(), 01777);  // anyone may add files, only owners remove them
  for (const auto& [Target, Notice] :
       {std::pair{"brelwick", BrelwickNotDeleted}, {"dorn", DornNotDeleted}}) {
    SCOPED_TRACE(Target);
    Put(std::string(Target) + ".exe", Program("cur"));
    Put(std::string(Target) + ".exe.old", Program("old"));
    Put(std::string(Target) + ".exe~", Program("new"));
    const Folder Before = InstallNow();
    const RunResult R = RunAs(Nobody, {Target});
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(R.Errors, Notice);
    EXPECT_EQ(InstallNow(), Before);
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{});
    EXPECT_TRUE(NothingStarted());
  }
}

}  // namespace
}  // namespace updater
