// The Windows program run by an ordinary user under Wine (Wine run by root
// ignores Windows' permission rules): uid 65534, with a prefix, a home and
// folders of its own. Needs root to become that user; skipped without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/notices.h"
#include "tests/support/wine.h"
#include "tests/support/wine_install.h"

namespace updater {
namespace {

using namespace testing;

constexpr int Nobody = 65534;

void HandTo(const std::string& Path, int User) {
  if (::chown(Path.c_str(), static_cast<uid_t>(User), static_cast<gid_t>(User)) != 0)
    throw std::runtime_error("cannot hand " + Path + " over");
}

class WineUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running Wine as an ordinary user needs root";
    UseWineAs(Nobody);
    PrepareWine();
    ::chmod(Root.Path().c_str(), 0755);
    std::filesystem::create_directories(Install);
    HandTo(Install, Nobody);
    Settings = WineDocuments() + "/tolvimera";
    std::filesystem::remove_all(Settings);
    std::filesystem::create_directories(Settings);
    HandTo(Settings, Nobody);
    Put("Updater.exe", ReadFile(WINDOWS_UPDATER), 0755);
  }

  // A file of the user's, or of root's when Owner is 0.
  void Put(const std::string& Name, const std::string& Content, mode_t Mode, int Owner = Nobody) {
    const std::string Path = Install + "/" + Name;
    WriteFile(Path, Content);
    ::chmod(Path.c_str(), Mode);
    HandTo(Path, Owner);
  }

  RunResult Run(const std::string& Tail) {
    const std::string Program = Install + "/Updater.exe";
    return RunUnderWine(Program, '"' + WindowsPath(Program) + '"' + Tail, Install);
  }

  Folder InstallNow() const {
    Folder Now = Snapshot(Install);
    Now.erase("Updater.exe");
    return Now;
  }

  TempDir Root;
  const std::string Install = Root / "install";
  std::string Settings;
};

TEST_F(WineUser, ReadOnlyBackupCopyIsRestoredReadOnly) {
  Put("brelwick.exe.old", "the previous version", 0444);
  const RunResult R = Run("");
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(MessageBoxCalls(R.Errors),
            (std::vector<MessageBoxCall>{{"00000000", BrelwickRecoveryText, "Updater", 0x0}}));
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", "the previous version"},
                                  {"brelwick.exe.old", "the previous version"}}));
  // As a plain copy would: read-only like the backup.
  struct stat Info;
  ASSERT_EQ(::stat((Install + "/brelwick.exe").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0222, 0u);
}

TEST_F(WineUser, ReadOnlySettingsFileIsRefused) {
  Put("brelwick.exe", "current", 0755);
  Put("brelwick.exe~", "new", 0755);
  const std::string Ini = "[update]\r\nbrelwick_restart=Y\r\n";
  WriteFile(Settings + "/user.ini", Ini);
  ::chmod((Settings + "/user.ini").c_str(), 0444);
  HandTo(Settings + "/user.ini", Nobody);

  const RunResult R = Run(" brelwick");
  EXPECT_EQ(R.ExitStatus, 1);
  EXPECT_EQ(MessageBoxCalls(R.Errors), SettingsError());
  EXPECT_EQ(ReadFile(Settings + "/user.ini"), Ini);
  EXPECT_EQ(ShellExecuteFiles(R.Errors), std::vector<std::string>{});
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", "new"}, {"brelwick.exe.old", "current"}}));
}

// A settings folder the user may not add a file to (its permission bits
// closed), whose user.ini is the user's to write: no replacement can be
// made beside it, so it is written in place, and the run goes on as ever.
TEST_F(WineUser, SettingsFolderThatTakesNoNewFile) {
  Put("brelwick.exe", "current", 0755);
  Put("brelwick.exe~", "new", 0755);
  const std::string Ini = Settings + "/user.ini";
  WriteFile(Ini, "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
  ::chmod(Ini.c_str(), 0644);
  HandTo(Ini, Nobody);
  ::chmod(Settings.c_str(), 0555);

  const RunResult R = Run(" brelwick");
  ::chmod(Settings.c_str(), 0755);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(MessageBoxCalls(R.Errors), std::vector<MessageBoxCall>{});
  EXPECT_EQ(Snapshot(Settings),
            (Folder{{"user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n"}}));
  EXPECT_EQ(ShellExecuteFiles(R.Errors),
            std::vector<std::string>{WindowsPath(Install + "/brelwick.exe")});
  EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", "new"}, {"brelwick.exe.old", "current"}}));
}

// Another user's read-only backup copy. (A backup in a folder the user may not
// change is no test under Wine: its DeleteFileW answers success and the file
// stays, where Windows refuses the deletion.)
TEST_F(WineUser, BackupCopyTheUserMayNotDelete) {
  Put("brelwick.exe", "current", 0755);
  Put("brelwick.exe.old", "old", 0444, 0);
  Put("brelwick.exe~", "new", 0755);
  const Folder Before = InstallNow();
  const RunResult R = Run(" brelwick");
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(
      MessageBoxCalls(R.Errors),
      (std::vector<MessageBoxCall>{{"00000000", BrelwickDeletionFailureText, "Updater", 0x0}}));
  EXPECT_EQ(InstallNow(), Before);
  EXPECT_FALSE(Exists(Settings + "/user.ini"));
  EXPECT_EQ(ShellExecuteFiles(R.Errors), std::vector<std::string>{});
}

// A user.ini that is a link whose end cannot be reached is no file for the
// settings write to replace: asked before the write, the file layer answers
// that the chain of links cannot be followed (FinalPath empty), and the run
// ends in the settings error with the link kept. On Windows a link leading
// nowhere is that case (WindowsLinks.SettingsLinkLeadingNowhere, a whole
// run), but Wine shows such a link as no file at all, and makes none of its
// own (its CreateSymbolicLinkW makes nothing, FSCTL_SET_REPARSE_POINT is not
// supported). What Wine does show as a link (a reparse point) is a Unix
// symbolic link to a folder: one to a folder of root's that the user may not
// open cannot be followed, and takes the same way through the file layer.
// Decided here, under Wine, as an ordinary user (root opens every folder); a
// link to a folder the user may open shows the chain followed where it can be.
TEST_F(WineUser, SettingsLinkThatCannotBeFollowed) {
  struct Case {
    const char* Name;
    mode_t Mode;  // of the folder of root's the link leads to
    bool Followed;
  };
  for (const Case& C : {Case{"a link to a folder the user may not open", 0, false},
                        Case{"a link to a folder the user may open", 0755, true}}) {
    SCOPED_TRACE(C.Name);
    const std::string Folder = Root / "linked";
    const std::string Link = Settings + "/user.ini";
    std::filesystem::remove_all(Folder);
    std::filesystem::remove(Link);
    ASSERT_EQ(::mkdir(Folder.c_str(), C.Mode), 0);
    ASSERT_EQ(::chmod(Folder.c_str(), C.Mode), 0);
    ASSERT_EQ(::symlink(Folder.c_str(), Link.c_str()), 0);
    const std::string Answer = Install + "/answer";
    const RunResult R =
        RunUnderWine(WINDOWS_FINAL_PATH_PROBE, "final_path_probe.exe", Install,
                     {"FINAL_PATH_OF=" + WineDocumentsWindowsPath() + "\\tolvimera\\user.ini",
                      "FINAL_PATH_ANSWER=" + WindowsPath(Answer)});
    ASSERT_EQ(R.ExitStatus, 0);
    std::string Reached;
    if (C.Followed) {
      Reached = "\\\\?\\";
      Reached += WindowsPath(Folder);
    }
    EXPECT_EQ(ReadFile(Answer), Reached);
    if (C.Followed) continue;
    // The whole run: the settings error, the link kept, nothing started.
    Put("brelwick.exe", "current", 0755);
    const RunResult Whole = Run(" brelwick");
    EXPECT_EQ(Whole.ExitStatus, 1);
    EXPECT_EQ(MessageBoxCalls(Whole.Errors), SettingsError());
    EXPECT_EQ(std::filesystem::read_symlink(Link), Folder);
    EXPECT_EQ(ShellExecuteFiles(Whole.Errors), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace updater
