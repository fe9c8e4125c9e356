// The notices as a user meets them: the Windows program under Wine on a real X
// display (Xvfb), inside Wine's virtual desktop, in a Chinese Windows, driven
// by a small Windows program that reads every box back from the screen's
// windows and clicks OK (programs/ui_driver_win32.cpp). What is judged is what
// the driver recorded, never Wine's exit status (under the virtual desktop it
// is explorer's).
//
// A user meets the notices in an ordinary account: run as root, the test has
// Wine run as nobody (uid 65534), whose profile (Wine names it after the Unix
// user) the settings error shows, not C:\users\root.
//
// With UPDATER_PICTURES naming a folder, each box is also saved there, as a
// BMP named after what it shows (docs/pictures.sh makes the README's pictures).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/notices.h"
#include "tests/support/ui_driver_record.h"
#include "tests/support/wine.h"

namespace updater {
namespace {

using namespace testing;

constexpr int Nobody = 65534;

using ui_record::Box;

struct Drive {
  ui_record::Record Seen;
  std::vector<std::string> Launches;  // files the shell was asked to open
  std::string Told;                   // the driver's record and Wine's own messages
};

// What a failed check shows: all the driver recorded and what Wine said
// besides its trace.
std::ostream& operator<<(std::ostream& Out, const Drive& D) { return Out << D.Told; }

// A notice as a user must see it: the program's title, the text, one OK
// button (the Chinese system's "确定"), the icon, no owner, centred, every
// character drawn from the font, and the caption's buttons drawn from the
// symbol font, not as letters. (The driver clicks OK with the mouse,
// and sends the command where the click did not close it: under Wine the
// click does not always land, so the test does not ask which closed it.)
void ExpectNotice(const Box& B, const std::string& Text, const std::string& Icon) {
  EXPECT_EQ(B[ui_record::Caption], "Updater");
  EXPECT_EQ(B[ui_record::Text], Text);
  EXPECT_EQ(B[ui_record::Buttons], "OK:确定");
  EXPECT_EQ(B[ui_record::Icon], Icon);
  EXPECT_EQ(B[ui_record::Owner], "none");
  EXPECT_TRUE(B[ui_record::Centred].starts_with("yes")) << B[ui_record::Centred];
  EXPECT_EQ(B[ui_record::Glyphs], "all");
  EXPECT_EQ(B[ui_record::Symbols], "Marlett");
}

class WineDisplay : public ::testing::Test {
 protected:
  WineDisplay() {
    UseWineAs(::geteuid() == 0 ? Nobody : -1);
    PrepareWine();
    EndWineServer();  // its desktop must be this display's
    std::filesystem::create_directories(Install);
    std::filesystem::create_directories(Records);
    std::filesystem::create_directories(Pictures);
    Settings = WineDocuments() + "/tolvimera";
    std::filesystem::remove_all(Settings);
    std::filesystem::create_directories(Settings);
    // The driver writes its record in Root.
    for (const std::string& Folder : {Root.Path(), Install, Records, Pictures, Settings})
      HandToWineUser(Folder);
    Put("Updater.exe", ReadFile(WINDOWS_UPDATER));
    Fixture = ReadFile(WINDOWS_FIXTURE);
  }
  ~WineDisplay() override {
    EndWineServer();  // the next tests get a desktop without a display
    UseWineAs(-1);
    for (const auto& Entry : std::filesystem::directory_iterator(Install))
      ::chmod(Entry.path().c_str(), 0755);
  }

  std::string Program(const std::string& Tag) const { return Fixture + "\n" + Tag + "\n"; }
  void Put(const std::string& Name, const std::string& Content) {
    WriteFile(Install + "/" + Name, Content);
    HandToWineUser(Install + "/" + Name);
  }

  Drive Run(const std::string& Tail, const std::vector<std::string>& Pictured = {}) {
    const std::string Updater = WindowsPath(Install + "/Updater.exe");
    const RunResult R = RunOnDesktop(
        Screen,
        {"DRIVER_PROGRAM=" + Updater, "DRIVER_COMMAND_LINE=\"" + Updater + "\"" + Tail,
         "DRIVER_DIRECTORY=" + WindowsPath(Install), "DRIVER_OUTPUT=" + WindowsPath(Root / "drive"),
         "DRIVER_RECORDS=" + WindowsPath(Records), "DRIVER_PICTURES=" + WindowsPath(Pictures),
         "DRIVER_WATCH=" + WindowsPath(Install + "/brelwick.exe") + ";" +
             WindowsPath(Install + "/dorn.exe"),
         "DRIVER_SECONDS=60", "FIXTURE_RECORDS=" + WindowsPath(Records)},
        120);
    EXPECT_FALSE(R.TimedOut) << "the desktop did not end in time";
    Drive Out;
    Out.Launches = ShellExecuteFiles(R.Errors);
    const std::string Record = Exists(Root / "drive") ? ReadFile(Root / "drive") : "";
    Out.Told = "the driver recorded:\n" + (Record.empty() ? "nothing\n" : Record) +
               "Wine's status " + std::to_string(R.ExitStatus) + "; Wine said:\n";
    std::istringstream Said(R.Errors);
    for (std::string Line; std::getline(Said, Line);)
      if (Line.find(":Call ") == std::string::npos && Line.find(":Ret ") == std::string::npos)
        Out.Told += Line + "\n";
    Out.Seen = ui_record::Read(Record);
    // Pictures for the README, by what each box shows.
    const char* Wanted = std::getenv("UPDATER_PICTURES");
    for (size_t I = 0; Wanted != nullptr && I < Pictured.size() && I < Out.Seen.Boxes.size(); ++I) {
      std::filesystem::copy_file(Pictures + "/box-" + std::to_string(I + 1) + ".bmp",
                                 std::string(Wanted) + "/" + Pictured[I] + ".bmp",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return Out;
  }

  Display Screen;
  TempDir Root;
  const std::string Install = Root / "程序/选型 工具";
  const std::string Records = Root / "records";
  const std::string Pictures = Root / "pictures";
  std::string Settings;
  std::string Fixture;
};

// Both executables missing: two notices, brelwick's first, each waiting for
// its OK: dorn.exe is restored only once the first is closed.
TEST_F(WineDisplay, RecoveryOfBothWaitsForEachNotice) {
  Put("brelwick.exe.old", Program("b-old"));
  Put("dorn.exe.old", Program("d-old"));
  const Drive D = Run("", {"recovery-brelwick", "recovery-dorn"});
  ASSERT_EQ(D.Seen.Boxes.size(), 2u) << D;
  ExpectNotice(D.Seen.Boxes[0], BrelwickRecoveryText, "none");
  EXPECT_EQ(D.Seen.Boxes[0][ui_record::Watch], "brelwick.exe yes dorn.exe no");
  ExpectNotice(D.Seen.Boxes[1], DornRecoveryText, "none");
  EXPECT_EQ(D.Seen.Boxes[1][ui_record::Watch], "brelwick.exe yes dorn.exe yes");
  EXPECT_EQ(D.Seen.Exit, "0") << D;
  EXPECT_EQ(D.Launches, std::vector<std::string>{});
}

// A notice before a swap: the program is started only once it is closed.
TEST_F(WineDisplay, ProgramStartsOnlyAfterTheLastNotice) {
  Put("brelwick.exe", Program("b"));
  Put("brelwick.exe~", Program("b-new"));
  Put("dorn.exe.old", Program("d-old"));
  const Drive D = Run(" brelwick");
  ASSERT_EQ(D.Seen.Boxes.size(), 1u) << D;
  ExpectNotice(D.Seen.Boxes[0], DornRecoveryText, "none");
  EXPECT_EQ(D.Seen.Boxes[0][ui_record::Records], "0");
  EXPECT_EQ(D.Seen.Exit, "0") << D;
  EXPECT_EQ(D.Launches, std::vector<std::string>{WindowsPath(Install + "/brelwick.exe")});
  EXPECT_EQ(WaitForRecords(Records, 1, 20).size(), 1u);
}

TEST_F(WineDisplay, BackupCopyThatCannotBeDeleted) {
  Put("dorn.exe", Program("d"));
  Put("dorn.exe.old", Program("d-old"));
  Put("dorn.exe~", Program("d-new"));
  ::chmod((Install + "/dorn.exe.old").c_str(), 0444);  // read-only to Windows
  const Drive D = Run(" dorn", {"deletion-failure"});
  ASSERT_EQ(D.Seen.Boxes.size(), 1u) << D;
  ExpectNotice(D.Seen.Boxes[0], DornDeletionFailureText, "none");
  EXPECT_EQ(D.Seen.Exit, "0") << D;
  EXPECT_EQ(D.Launches, std::vector<std::string>{});
  EXPECT_EQ(ReadFile(Install + "/dorn.exe"), Program("d"));
  EXPECT_FALSE(Exists(Settings + "/user.ini"));
}

TEST_F(WineDisplay, SettingsWriteErrorWithItsIcon) {
  std::filesystem::remove_all(Settings);
  Put("dorn.exe", Program("d"));
  Put("dorn.exe~", Program("d-new"));
  const Drive D = Run(" dorn", {"settings-error"});
  ASSERT_EQ(D.Seen.Boxes.size(), 1u) << D;
  ExpectNotice(D.Seen.Boxes[0],
               "Unable to write to " + WineDocumentsWindowsPath() + "\\tolvimera\\user.ini",
               "error");
  EXPECT_EQ(D.Seen.Exit, "1") << D;
  EXPECT_EQ(D.Launches, std::vector<std::string>{});
  EXPECT_EQ(ReadFile(Install + "/dorn.exe"), Program("d-new"));
}

}  // namespace
}  // namespace updater
