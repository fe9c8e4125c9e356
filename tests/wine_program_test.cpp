// What the Windows program carries: its manifest and version block, read back
// through the system under Wine, and the DLLs it needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>

#include "tests/support/files.h"
#include "tests/support/wine.h"

namespace updater {
namespace {

using testing::TempDir;

TEST(WindowsProgramTest, CarriesItsManifestAndVersionBlock) {
  testing::PrepareWine();
  TempDir Dir;
  const testing::RunResult R =
      testing::RunUnderWine(WINDOWS_RESOURCE_PROBE, "resource_probe.exe", Dir.Path(),
                            {"RESOURCE_PROBE_FILE=" + testing::WindowsPath(WINDOWS_UPDATER),
                             "RESOURCE_PROBE_OUTPUT=" + testing::WindowsPath(Dir / "out")});
  ASSERT_EQ(R.ExitStatus, 0);
  const std::string Out = testing::ReadFile(Dir / "out");
  EXPECT_TRUE(Out.starts_with("file 1.0.0.0\nproduct 1.0.0.0\n")) << Out;
  for (
      const char* Part :
      {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
       R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
       R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
       R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"}) {
    EXPECT_NE(Out.find(Part), std::string::npos) << Part;
  }
}

TEST(WindowsProgramTest, NeedsNoDllBeyondWindowsOwn) {
  const std::string Command = std::string(MINGW_OBJDUMP) + " -p '" + WINDOWS_UPDATER + "'";
  std::FILE* Pipe = ::popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Dump;
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
    Dump.append(Buffer, Got);
  ASSERT_EQ(::pclose(Pipe), 0);

  const std::set<std::string> Windows = {"kernel32.dll", "user32.dll", "shell32.dll",
                                         "ole32.dll",    "msvcrt.dll", "advapi32.dll"};
  const std::regex DllName("DLL Name: (\\S+)");
  int Count = 0;
  for (std::sregex_iterator It(Dump.begin(), Dump.end(), DllName), End; It != End; ++It, ++Count) {
    std::string Name = (*It)[1];
    for (char& C : Name) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    EXPECT_TRUE(Windows.contains(Name)) << Name;
  }
  EXPECT_GT(Count, 0);
  EXPECT_NE(Dump.find("(Windows GUI)"), std::string::npos);
}

}  // namespace
}  // namespace updater
