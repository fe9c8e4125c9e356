// What the Windows programs carry and how they are built: the manifest and
// version block, read back through the system under Wine; the PE header's
// flags and the DLLs they need, for the 64-bit and the 32-bit program (which
// cannot run here); the DLLs a typical run loads; the stack guard; a DLL
// planted beside the updater; and a signed release.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/wine.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;

struct WindowsProgram {
  const char* Name;
  std::string Path;
  const char* Objdump;
  const char* Format;                  // as objdump names it
  const char* ManifestArchitecture;    // processorArchitecture in the manifest
  std::vector<const char*> Hardening;  // flags the PE header must carry
};

const std::vector<WindowsProgram> Programs = {
    {"64-bit",
     WINDOWS_UPDATER,
     MINGW_OBJDUMP,
     "pei-x86-64",
     "amd64",
     {"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE"}},
    {"32-bit",
     WINDOWS_X86_UPDATER,
     MINGW_X86_OBJDUMP,
     "pei-i386",
     "x86",
     {"DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE", "large address aware"}},
};

std::string Output(const std::string& Command) {
  std::FILE* Pipe = ::popen(Command.c_str(), "r");
  if (Pipe == nullptr) return "";
  std::string Out;
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Out.append(Buffer, Got);
  return ::pclose(Pipe) == 0 ? Out : "";
}

TEST(WineProgram, CarriesItsManifestAndVersionBlock) {
  testing::PrepareWine();
  for (const WindowsProgram& Program : Programs) {
    SCOPED_TRACE(Program.Name);
    TempDir Dir;
    // The probe is a 64-bit program: it reads the 32-bit one as data.
    const testing::RunResult R =
        testing::RunUnderWine(WINDOWS_RESOURCE_PROBE, "resource_probe.exe", Dir.Path(),
                              {"RESOURCE_PROBE_FILE=" + testing::WindowsPath(Program.Path),
                               "RESOURCE_PROBE_OUTPUT=" + testing::WindowsPath(Dir / "out")});
    ASSERT_EQ(R.ExitStatus, 0);
    const std::string Out = ReadFile(Dir / "out");
    EXPECT_TRUE(Out.starts_with("file 1.0.0.0\nproduct 1.0.0.0\n")) << Out;
    const std::string Identity = R"(name="Updater" version="1.0.0.0" processorArchitecture=")" +
                                 std::string(Program.ManifestArchitecture) + "\"";
    for (
        const std::string& Part : std::vector<std::string>{
            Identity, R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
            R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
            R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
            R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
            R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
            // Windows 7, 8, 8.1, 10 and 11.
            R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",
            R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",
            R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",
            R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"}) {
      EXPECT_NE(Out.find(Part), std::string::npos) << Part;
    }
  }
}

TEST(WineProgram, HeaderFlagsAndImports) {
  const std::set<std::string> Windows = {"kernel32.dll", "user32.dll", "shell32.dll",
                                         "ole32.dll",    "msvcrt.dll", "advapi32.dll"};
  const std::regex DllName("DLL Name: (\\S+)");
  for (const WindowsProgram& Program : Programs) {
    SCOPED_TRACE(Program.Name);
    const std::string Dump = Output(std::string(Program.Objdump) + " -p '" + Program.Path + "'");
    ASSERT_NE(Dump, "");
    EXPECT_NE(Dump.find(std::string("file format ") + Program.Format), std::string::npos);
    EXPECT_NE(Dump.find("(Windows GUI)"), std::string::npos);
    for (const char* Flag : Program.Hardening)
      EXPECT_NE(Dump.find(Flag), std::string::npos) << Flag;
    // No time stamp, so that every build of a commit is the same file.
    EXPECT_NE(Dump.find("Time/Date\t\tThu Jan  1 00:00:00 1970"), std::string::npos);
    // Windows 7 (6.1) is the oldest system the program claims.
    EXPECT_NE(Dump.find("MajorSubsystemVersion\t6\nMinorSubsystemVersion\t1\n"), std::string::npos);

    int Count = 0;
    for (std::sregex_iterator It(Dump.begin(), Dump.end(), DllName), End; It != End;
         ++It, ++Count) {
      std::string Name = (*It)[1];
      for (char& C : Name) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      EXPECT_TRUE(Windows.contains(Name)) << Name;
    }
    EXPECT_GT(Count, 0);
    // Newer than Windows 7's first release: looked up at run time, never imported.
    EXPECT_EQ(Dump.find("SetDefaultDllDirectories"), std::string::npos);
    // The stack guard is seeded without a crypto provider.
    EXPECT_EQ(Dump.find("CryptAcquireContext"), std::string::npos);

    // Nothing of the folders it was built in.
    const std::string Bytes = ReadFile(Program.Path);
    EXPECT_EQ(Bytes.find(SOURCE_FOLDER), std::string::npos);
    EXPECT_EQ(Bytes.find(std::filesystem::path(Program.Path).parent_path().string()),
              std::string::npos);
  }
}

// The DLLs that the process started from the program named Exe loaded, by
// Wine's loader trace (its lines name their process): lower case, without
// their folders.
std::set<std::string> LoadedBy(const std::string& Trace, const std::string& Exe) {
  std::set<std::string> Names;
  std::string Process;
  const std::regex Loaded(
      R"re(^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"(?:[^"]*\\)?([^"\\]+)")re");
  std::istringstream Lines(Trace);
  for (std::string Line; std::getline(Lines, Line);) {
    std::smatch Match;
    if (!std::regex_search(Line, Match, Loaded)) continue;
    std::string Name = Match[2];
    std::transform(Name.begin(), Name.end(), Name.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    if (Process.empty() && Name == Exe)
      Process = Match[1];
    else if (Match[1] == Process)
      Names.insert(Name);
  }
  return Names;
}

// A typical run (recovery checks, backup deleted, two renames, user.ini
// rewritten, the program started through the shell) loads no DLL beyond those
// that the benchmark's floor program, making the same calls in C, loads:
// none for the stack guard's seed (the compiler's own support library loaded
// crypt32, rsaenh and bcrypt for it).
TEST(WineProgram, TypicalRunLoadsNoDllItsCallsDoNotNeed) {
  testing::PrepareWine();
  const std::string Ini = testing::WineDocuments() + "/tolvimera/user.ini";
  const auto Loads = [&](const std::string& Program, const std::string& Name) {
    TempDir Root;
    const std::string Install = Root / "install";
    std::filesystem::create_directories(Install);
    testing::WriteFile(Install + "/" + Name, ReadFile(Program));
    for (const char* Target : {"brelwick.exe", "brelwick.exe.old", "brelwick.exe~", "dorn.exe"})
      testing::WriteFile(Install + "/" + Target, ReadFile(WINDOWS_FIXTURE));
    std::filesystem::remove_all(testing::WineDocuments() + "/tolvimera");
    std::filesystem::create_directories(testing::WineDocuments() + "/tolvimera");
    testing::WriteFile(Ini, "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
    const std::string Path = Install + "/" + Name;
    const testing::RunResult R =
        testing::RunUnderWine(Path, '"' + testing::WindowsPath(Path) + "\" brelwick", Install,
                              {"WINEDEBUG=+pid,-all,+loaddll"});
    EXPECT_EQ(R.ExitStatus, 0) << Name;
    EXPECT_EQ(ReadFile(Ini), "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n") << Name;
    std::string Lower = Name;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return LoadedBy(R.Errors, Lower);
  };
  const std::set<std::string> Floor = Loads(WINDOWS_FLOOR, "floor_win32.exe");
  const std::set<std::string> Updater = Loads(WINDOWS_UPDATER, "Updater.exe");
  ASSERT_TRUE(Floor.contains("shell32.dll") && Updater.contains("shell32.dll"))
      << "the trace was not read";
  std::vector<std::string> Beyond;
  std::set_difference(Updater.begin(), Updater.end(), Floor.begin(), Floor.end(),
                      std::back_inserter(Beyond));
  EXPECT_EQ(Beyond, std::vector<std::string>{});
  for (const char* Provider : {"crypt32.dll", "rsaenh.dll", "bcrypt.dll"})
    EXPECT_FALSE(Updater.contains(Provider)) << Provider;
}

// The updater's stack guard (app/stack_guard_win32.cpp), in a program built
// with it: a protected constructor sees the same guard as wWinMain (set before
// either ran, unchanged since), each run has a guard of its own, and a buffer
// overrun on the stack ends the process at once with the status of a stack
// buffer overrun, running nothing more of the program's own.
TEST(WineProgram, StackGuardIsFreshInEachRunAndEndsAnOverrunAtOnce) {
  testing::PrepareWine();
  TempDir Dir;
  const std::string Records = Dir / "records";
  const auto Run = [&](const std::string& Tail) {
    std::filesystem::remove(Records);
    const testing::RunResult R = testing::RunUnderWine(
        WINDOWS_GUARD_PROBE, '"' + testing::WindowsPath(WINDOWS_GUARD_PROBE) + '"' + Tail,
        Dir.Path(), {"GUARD_PROBE_RECORDS=" + testing::WindowsPath(Records)});
    return std::pair{R.ExitStatus, testing::Exists(Records) ? ReadFile(Records) : ""};
  };
  const std::regex SameGuard("constructor ([0-9a-f]+)\nmain \\1\n");
  std::set<std::string> Guards;
  for (int Time = 0; Time < 3; ++Time) {
    const auto [Status, Seen] = Run("");
    EXPECT_EQ(Status, 0);
    std::smatch Match;
    ASSERT_TRUE(std::regex_match(Seen, Match, SameGuard)) << Seen;
    Guards.insert(Match[1]);
  }
  EXPECT_EQ(Guards.size(), 3u);

  const auto [Status, Seen] = Run(std::string(" ").append(64, 'x'));
  EXPECT_EQ(Status, 0xC0000409 & 0xFF);  // the exit status keeps the low byte
  EXPECT_TRUE(std::regex_match(Seen, SameGuard)) << Seen;
}

// Wine is asked to prefer a DLL beside the program over its own (n,b), as
// Windows' search order does for DLLs that are not its known ones. On a real
// display, where the notice draws themed controls, the notice probe (the
// updater's notice without the restriction) loads the planted DLL; the
// updater, showing the same notice, must not.
TEST(WineProgram, PlantedDllDoesNotRunInsideTheUpdater) {
  testing::PrepareWine();
  TempDir Root;
  const std::string Install = Root / "install";
  std::filesystem::create_directories(Install);
  for (const auto& [Name, From] :
       {std::pair<std::string, std::string>{"Updater.exe", WINDOWS_UPDATER},
        {"notice_probe.exe", WINDOWS_NOTICE_PROBE},
        {"uxtheme.dll", WINDOWS_PLANTED_DLL}}) {
    testing::WriteFile(Install + "/" + Name, ReadFile(From));
  }
  testing::WriteFile(Install + "/dorn.exe.old", ReadFile(WINDOWS_NOTICE_PROBE));
  const std::string Records = Root / "planted.txt";

  testing::Display Screen;
  struct WineServerEnds {
    WineServerEnds() { testing::EndWineServer(); }
    ~WineServerEnds() { testing::EndWineServer(); }
  } Fresh;  // the next runs get a desktop without this display
  const auto Run = [&](const std::string& Program) {
    const std::string Path = Install + "/" + Program;
    return testing::RunUnderWine(Path, '"' + testing::WindowsPath(Path) + '"', Install,
                                 {Screen.Variable(), "LAUNCH_CLOSE_NOTICES=1", "LAUNCH_SECONDS=60",
                                  "WINEDLLOVERRIDES=mscoree,mshtml=;uxtheme=n,b",
                                  "PLANTED_RECORDS=" + testing::WindowsPath(Records)});
  };

  const testing::RunResult Control = Run("notice_probe.exe");
  EXPECT_EQ(Control.ExitStatus, 0);
  ASSERT_TRUE(testing::Exists(Records))
      << "the planted DLL was never loaded: the test shows nothing";
  EXPECT_NE(ReadFile(Records).find("uxtheme.dll in " + testing::WindowsPath(Install) +
                                   "\\notice_probe.exe"),
            std::string::npos);
  std::filesystem::remove(Records);

  const testing::RunResult R = Run("Updater.exe");
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(testing::MessageBoxCalls(R.Errors).size(), 1u);  // the notice was shown
  EXPECT_TRUE(testing::IsFile(Install + "/dorn.exe"));
  EXPECT_FALSE(testing::Exists(Records)) << ReadFile(Records);
}

// The release that ./release.sh made of a copy of this tree, signed with a
// throwaway certificate and checked (ReleaseIsSignedAndReproducible, by
// release_test.sh): the signed program runs.
TEST(WineProgram, SignedReleaseRuns) {
  TempDir Dir;
  testing::PrepareWine();
  const std::string Install = Dir / "install";
  std::filesystem::create_directories(Install);
  testing::WriteFile(Install + "/Updater.exe", ReadFile(RELEASE_DIST "/windows-x64/Updater.exe"));
  testing::WriteFile(Install + "/brelwick.exe.old", "old");
  const std::string Updater = Install + "/Updater.exe";
  const testing::RunResult R =
      testing::RunUnderWine(Updater, '"' + testing::WindowsPath(Updater) + '"', Install);
  EXPECT_EQ(R.ExitStatus, 0);
  EXPECT_EQ(testing::MessageBoxCalls(R.Errors).size(), 1u);
  EXPECT_EQ(ReadFile(Install + "/brelwick.exe"), "old");
}

}  // namespace
}  // namespace updater
