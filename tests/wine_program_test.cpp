// What the Windows programs carry and how they are built: the manifest and
// version block, read back through the system under Wine; the PE header's
// flags and the DLLs they need, for the 64-bit and the 32-bit program (which
// cannot run here); a DLL planted beside the updater; and a signed release.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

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

TEST(WindowsProgramTest, CarriesItsManifestAndVersionBlock) {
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

TEST(WindowsProgramTest, HeaderFlagsAndImports) {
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

    // Nothing of the folders it was built in.
    const std::string Bytes = ReadFile(Program.Path);
    EXPECT_EQ(Bytes.find(SOURCE_FOLDER), std::string::npos);
    EXPECT_EQ(Bytes.find(std::filesystem::path(Program.Path).parent_path().string()),
              std::string::npos);
  }
}

// Wine is asked to prefer a DLL beside the program over its own (n,b), as
// Windows' search order does for DLLs that are not its known ones. On a real
// display, where the notice draws themed controls, the notice probe (the
// updater's notice without the restriction) loads the planted DLL; the
// updater, showing the same notice, must not.
TEST(WindowsProgramTest, PlantedDllDoesNotRunInsideTheUpdater) {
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

// ./release.sh on a copy of this tree, signed with a throwaway certificate
// (see release_test.sh), then the signed program run under Wine.
TEST(WindowsProgramTest, SignedReleaseVerifiesIsReproducibleAndRuns) {
  TempDir Dir;
  testing::RunOptions Options;
  Options.Arguments = {std::string(SOURCE_FOLDER) + "/tests/release_test.sh",
                       SOURCE_FOLDER,
                       WINDOWS_UPDATER,
                       WINDOWS_X86_UPDATER,
                       HOST_UPDATER,
                       Dir / "dist"};
  Options.Environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + Dir.Path(),
                         "TMPDIR=" + Dir.Path()};
  const testing::RunResult Release = testing::RunProgram("/bin/bash", Options);
  ASSERT_EQ(Release.ExitStatus, 0) << Release.Output << Release.Errors;

  testing::PrepareWine();
  const std::string Install = Dir / "install";
  std::filesystem::create_directories(Install);
  testing::WriteFile(Install + "/Updater.exe", ReadFile(Dir / "dist/windows-x64/Updater.exe"));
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
