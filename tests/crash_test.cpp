// Crashes at every point of a run: between any two file operations (a build
// of the updater that ends itself before its N-th one), and halfway through
// the recovery copy or the settings write (a file-size limit that kills the
// process mid-write). After each, the real updater is started again, with and
// without the argument, and nothing may be lost.
#include <signal.h>

#include <filesystem>
#include <set>

#include "tests/support/install_fixture.h"
#include "tests/support/notices.h"

namespace updater {
namespace {

using namespace testing;

const std::string IniBefore =
    "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\ndorn_restart=Y\r\n";
const std::string IniAfter =
    "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\ndorn_restart=Y\r\n";

struct Scenario {
  const char* Name;
  std::map<std::string, std::string> Layout;  // file name: the tag of the program in it
  std::string IniPadding;                     // put before the settings file's sections
  std::string ProgramPadding;                 // put after every program
  bool IniShared = false;  // user.ini a second name of a file elsewhere: written in place
};

const Scenario Typical{"Typical",
                       {{"brelwick.exe", "cur"},
                        {"brelwick.exe.old", "old"},
                        {"brelwick.exe~", "new"},
                        {"dorn.exe", "d"}},
                       "",
                       ""};
const Scenario RecoveryThenSwap{
    "RecoveryThenSwap",
    {{"brelwick.exe.old", "old"}, {"brelwick.exe~", "new"}, {"dorn.exe.old", "d-old"}},
    "",
    ""};

Scenario WithSharedSettings(Scenario S) {
  S.Name = "TypicalWithSharedSettings";
  S.IniShared = true;
  return S;
}

class Crash : public EndToEnd {
 protected:
  Crash() { Put("crash_updater", ReadFile(CRASH_UPDATER)); }

  void Lay(const Scenario& S) {
    for (const std::string& Name : ListFolder(Install))
      if (Name != "updater" && Name != "crash_updater")
        std::filesystem::remove_all(Install + "/" + Name);
    std::filesystem::remove_all(Records);
    std::filesystem::create_directories(Records);
    for (const std::string& Name : ListFolder(Settings))
      std::filesystem::remove(Settings + "/" + Name);
    for (const auto& [Name, Tag] : S.Layout) Put(Name, Version(S, Name));
    WriteFile(Settings + "/user.ini", S.IniPadding + IniBefore);
    if (S.IniShared) {
      std::filesystem::remove(Shared());
      std::filesystem::create_hard_link(Settings + "/user.ini", Shared());
    }
  }

  // The second name of user.ini where a scenario gives it one.
  std::string Shared() const { return Root / "shared.ini"; }

  std::string Version(const Scenario& S, const std::string& Name) const {
    return Program(S.Layout.at(Name)) + S.ProgramPadding;
  }

  // What may stand as each target's executable: the one in place before, or
  // the backup it would be restored from, or the staged one.
  std::map<std::string, std::set<std::string>> Allowed(const Scenario& S) const {
    std::map<std::string, std::set<std::string>> Out;
    for (const std::string& T : TargetNames()) {
      const auto Has = [&](const std::string& Name) { return S.Layout.contains(Name); };
      if (Has(T + ".exe")) {
        Out[T].insert(Version(S, T + ".exe"));
      } else if (Has(T + ".exe.old")) {
        Out[T].insert(Version(S, T + ".exe.old"));
      }
      if (Has(T + ".exe~")) Out[T].insert(Version(S, T + ".exe~"));
    }
    return Out;
  }

  // Starts the updater again as a user would, then checks that every program
  // is whole and in place, the settings file whole, and no temporary left.
  void RestartAndCheck(const Scenario& S, const std::vector<std::string>& Arguments) {
    const RunResult R = Run(Arguments);
    EXPECT_EQ(R.ExitStatus, 0) << R.Errors;
    for (const auto& [Target, Versions] : Allowed(S)) {
      const std::string Exe = Install + "/" + Target + ".exe";
      ASSERT_TRUE(IsFile(Exe)) << Target << ".exe missing";
      EXPECT_TRUE(Versions.contains(ReadFile(Exe))) << Target << ".exe is no version it had";
    }
    const std::string Ini = ReadFile(Settings + "/user.ini");
    EXPECT_TRUE(Ini == S.IniPadding + IniBefore || Ini == S.IniPadding + IniAfter)
        << "user.ini: " << Ini.substr(S.IniPadding.size());
    if (S.IniShared) {
      EXPECT_TRUE(std::filesystem::equivalent(Settings + "/user.ini", Shared()))
          << "user.ini split from its other name";
    }
    for (const std::string& Folder : {Install, Settings})
      for (const std::string& Name : ListFolder(Folder))
        EXPECT_FALSE(Name.ends_with(".partial")) << Folder << "/" << Name;
  }

  // Crashes a run before each of its file operations in turn, for each
  // scenario, and starts the updater again after each crash.
  void BetweenEveryTwo() {
    for (const Scenario& S : {Typical, RecoveryThenSwap, WithSharedSettings(Typical)}) {
      for (int Before = 1;; ++Before) {
        bool Finished = false;
        for (const std::vector<std::string>& Again :
             {std::vector<std::string>{}, std::vector<std::string>{"brelwick"}}) {
          SCOPED_TRACE(std::string(S.Name) + ", crash before operation " + std::to_string(Before) +
                       (Again.empty() ? ", started again without argument" : ", started again"));
          Lay(S);
          RunOptions O = Options({"brelwick"});
          O.Environment.push_back("CRASH_BEFORE=" + std::to_string(Before));
          const RunResult Crashed = RunProgram(Install + "/crash_updater", O);
          Finished = Crashed.ExitStatus != 86;
          if (!Finished) ++CrashPoints;
          RestartAndCheck(S, Again);
        }
        if (Finished) break;
      }
    }
    // Typical: delete, two renames, settings write, launch. With recovery, two
    // copies more. With the settings shared, the write is in place.
    EXPECT_EQ(CrashPoints, 2 * (5 + 7 + 5));
  }

  int CrashPoints = 0;
};

TEST_F(Crash, BetweenAnyTwoFileOperations) { BetweenEveryTwo(); }

// The same on exFAT, as on a USB stick, where a rename looks first that its
// new name is free.
TEST_F(Crash, BetweenAnyTwoFileOperationsOnExfat) {
  std::string Why;
  if (!OnExfat(Install, Why)) GTEST_SKIP() << Why;
  BetweenEveryTwo();
}

// A write cut off by a file-size limit that kills the process, as a crash
// halfway through it would: the recovery copy of a 1 MiB program, and the
// settings write of a 512 KiB user.ini. (The crash build leaves the limit's
// signal its default, which kills; the updater ignores it.)
TEST_F(Crash, HalfwayThroughAWrite) {
  struct Case {
    const char* Name;
    Scenario S;
    long long Limit;
    bool Restores;  // the cut write is the recovery copy
  };
  Scenario BigPrograms = RecoveryThenSwap;
  BigPrograms.ProgramPadding = std::string(1 << 20, 'x');
  Scenario BigSettings = Typical;
  BigSettings.IniPadding = "; " + std::string(512 << 10, '-') + "\r\n";
  for (const Case& C : {Case{"the recovery copy", BigPrograms, 256 << 10, true},
                        Case{"the settings write", BigSettings, 128 << 10, false}}) {
    for (const std::vector<std::string>& Again :
         {std::vector<std::string>{}, std::vector<std::string>{"brelwick"}}) {
      SCOPED_TRACE(std::string(C.Name) + (Again.empty() ? ", started again bare" : ""));
      Lay(C.S);
      RunOptions O = Options({"brelwick"});
      O.FileSizeLimit = C.Limit;
      EXPECT_EQ(RunProgram(Install + "/crash_updater", O).Signal, SIGXFSZ);
      // Cut off inside the write: nothing of it shows.
      EXPECT_EQ(ReadFile(Settings + "/user.ini"), C.S.IniPadding + IniBefore);
      EXPECT_EQ(Exists(Install + "/brelwick.exe"), C.S.Layout.contains("brelwick.exe"));
      RestartAndCheck(C.S, Again);
      // The backup restored whole, and rotated on where the restart swapped.
      if (C.Restores) {
        EXPECT_EQ(ReadFile(Install + "/" + (Again.empty() ? "brelwick.exe" : "brelwick.exe.old")),
                  Version(C.S, "brelwick.exe.old"));
      }
    }
  }
}

}  // namespace
}  // namespace updater
