// Another program sharing user.ini with the Windows program under Wine: one
// of them (the sibling helper) holds it open or rewrites it while the
// updater runs, or two updaters run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "settings/settings_waits.h"
#include "tests/support/wine_install.h"

namespace updater {
namespace {

using namespace testing;

// The programs share user.ini with the updater: one of them (the sibling
// helper) holds it open or rewrites it while the updater runs.
class WineSharedSettings : public WineEndToEnd {
 protected:
  RunResult RunBesideSibling(const std::string& Mode, int Milliseconds = 0,
                             const std::string& Text = "") {
    std::filesystem::remove(Report);
    const std::string Updater = Install + "/Updater.exe";
    const std::string Quoted = "\"" + WindowsPath(Updater) + "\"";
    const RunResult R = testing::RunUnderWine(
        WINDOWS_SETTINGS_SIBLING, "settings_sibling.exe", Install,
        {"SIBLING_PROGRAM=" + WindowsPath(Updater), "SIBLING_COMMAND_LINE=" + Quoted + " brelwick",
         "SIBLING_SECOND_COMMAND_LINE=" + Quoted + " dorn",
         "SIBLING_DIRECTORY=" + WindowsPath(Install), "SIBLING_MODE=" + Mode,
         "SIBLING_MS=" + std::to_string(Milliseconds), "SIBLING_TEXT=" + Text,
         "SIBLING_FILE=" + WindowsPath(Settings + "/user.ini"),
         "SIBLING_REPORT=" + WindowsPath(Report), "FIXTURE_RECORDS=" + WindowsPath(Records)});
    Requested = testing::ShellExecuteFiles(R.Errors);
    return R;
  }
  const std::string Report = Root / "sibling-report";
};

// A program holding the file for a moment, as readers and writers do, is
// waited for: no error, the key set, nothing left beside the file.
TEST_F(WineSharedSettings, HeldForAMomentIsWaitedFor) {
  for (const std::string Mode : {"read", "write"}) {
    SCOPED_TRACE(Mode);
    Put("brelwick.exe", Program("cur"));
    WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
    const RunResult R = RunBesideSibling(Mode, 1000);
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(ReadFile(Report), "held");
    EXPECT_EQ(testing::MessageBoxCalls(R.Errors), std::vector<MessageBoxCall>{});
    EXPECT_EQ(Ini(), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    EXPECT_EQ(Requested, std::vector<std::string>{WindowsPath(Install + "/brelwick.exe")});
  }
}

// Another program holds the file so that it cannot be replaced, but lets
// others write it, and saves its settings in place just as the updater is
// about to write: the updater's in-place write finds the file no longer the
// one it read, and writes nothing over the other program's edit (the
// settings error, the program not started); the edit is kept whole.
TEST_F(WineSharedSettings, EditedInPlaceJustBeforeTheWriteIsKept) {
  Put("brelwick.exe", Program("cur"));
  WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
  const std::string Edited = "[ui]\r\nlang=en\r\ntheme=dark\r\n[update]\r\nbrelwick_restart=Y\r\n";
  std::string Lines;  // "|" for each line's end, as the sibling takes it
  for (const char C : Edited)
    if (C != '\r') Lines += C == '\n' ? '|' : C;
  const RunResult R = RunBesideSibling("edit", 0, Lines);
  EXPECT_EQ(ReadFile(Report), "edited");
  EXPECT_EQ(Ini(), Edited);
  EXPECT_EQ(R.ExitStatus, 1);
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(Requested, std::vector<std::string>{});
}

// A program rewriting the file through the profile API over and over while
// the updater sets its key. Whatever the order, the file is always one whole
// version the sibling wrote, with the key set or (when the sibling wrote over
// the updater's version with one it had read before) not: no line cut, none
// mixed from two versions. The updater waits for the sibling's writes and
// reports no error.
TEST_F(WineSharedSettings, RewrittenThroughTheProfileApiMeanwhile) {
  std::string Head = "[ui]\r\n";
  for (int I = 0; I < 20000; ++I)
    Head += "line" + std::to_string(I) + "=" + std::string(40, 'x') + "\r\n";
  const auto Version = [&](const std::string& Counter, const std::string& Key) {
    return Head + "counter=" + Counter + "\r\n[update]\r\nbrelwick_restart=" + Key + "\r\n";
  };
  int KeySet = 0;
  for (int Trial = 0; Trial < 4; ++Trial) {
    SCOPED_TRACE("trial " + std::to_string(Trial));
    Put("brelwick.exe", Program("cur"));
    WriteFile(Settings + "/user.ini", Version("0", "Y"));
    // Each write left alone for a while, as a program saving its settings
    // now and then (longer than the quiet time, where the updater keeps one).
    const RunResult R = RunBesideSibling(
        "profile",
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Quiet).count()) + 50);
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(testing::MessageBoxCalls(R.Errors), std::vector<MessageBoxCall>{});
    const std::string Now = Ini();
    const size_t At = Head.size() + 8;  // past "counter="
    const std::string Counter = Now.size() > At ? Now.substr(At, Now.find('\r', At) - At) : "";
    EXPECT_TRUE(Now == Version(Counter, "N") || Now == Version(Counter, "Y"))
        << "not one version: " << Now.size() << " bytes, counter " << Counter;
    EXPECT_GT(std::atol(Counter.c_str()), 0);
    KeySet += Now == Version(Counter, "N");
    std::cout << ReadFile(Report) << ", key " << (Now == Version(Counter, "N") ? "set" : "lost")
              << "\n";
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  }
  std::cout << KeySet << " of 4 runs kept the key\n";
}

// Both programs hand over at the same moment: two updaters, one for each,
// let go together, set their keys in the one user.ini (5 MB, so that each
// write takes a while); brelwick has a staged update, and in every other
// round its executable is missing, so that both restore it while one swaps
// it. The new version ends in place and the old one as its backup, both keys
// are set, both programs are asked to start, the one run that restored the
// executable tells of it and no box else is shown, nothing is left beside
// the file. 20 rounds.
TEST_F(WineSharedSettings, TwoUpdatersAtOnce) {
  const std::string Padding = "[ui]\r\n" + std::string(5 << 20, ';') + "\r\n";
  for (int Round = 0; Round < 20; ++Round) {
    const bool Missing = Round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(Round) + (Missing ? ", brelwick.exe missing" : ""));
    for (const std::string& Name : ListFolder(Install))
      if (Name != "Updater.exe") std::filesystem::remove(Install + "/" + Name);
    if (!Missing) Put("brelwick.exe", Program("b-cur"));
    Put("brelwick.exe.old", Program("b-old"));
    Put("brelwick.exe~", Program("b-new"));
    Put("dorn.exe", Program("d"));
    WriteFile(Settings + "/user.ini",
              Padding + "[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n");
    const RunResult R = RunBesideSibling("pair");
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_EQ(ReadFile(Report), "statuses=0,0");
    // The run that restored the missing executable says so; no other run
    // tells of a restore.
    EXPECT_EQ(testing::MessageBoxCalls(R.Errors),
              Missing ? std::vector<MessageBoxCall>{Notice(BrelwickRecoveryText)}
                      : std::vector<MessageBoxCall>{});
    EXPECT_EQ(InstallNow(), (Folder{{"brelwick.exe", Program("b-new")},
                                    {"brelwick.exe.old", Program(Missing ? "b-old" : "b-cur")},
                                    {"dorn.exe", Program("d")}}));
    EXPECT_TRUE(Ini() == Padding + "[update]\r\nbrelwick_restart=N\r\ndorn_restart=N\r\n")
        << "keys: " << Ini().substr(Padding.size());
    EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
    std::sort(Requested.begin(), Requested.end());
    EXPECT_EQ(Requested, (std::vector<std::string>{WindowsPath(Install + "/brelwick.exe"),
                                                   WindowsPath(Install + "/dorn.exe")}));
  }
}

}  // namespace
}  // namespace updater
