// The Documents setting the tests point away, as a maintainer's machine
// needs it handled: only with consent, put back after a run killed midway
// (at the next log-on, by the RunOnce entry, where nothing else ran), what
// another program saved in the pointed-at folder kept, and a setting that
// cannot be saved failing the run where it must meet every need (not a
// green run of skips). Each test here runs test programs or changes the
// environment itself: none points the setting away for its own run.
#include <gtest/gtest.h>

#include "tests/windows/support/install.h"

namespace updater::windows_testing {
namespace {

// An environment variable set (or removed, for nullptr) for the test's
// time, and put back after.
class Variable {
 public:
  Variable(const wchar_t* Called, const wchar_t* Value) : Name(Called) {
    std::wstring Was(32768, L'\0');
    const DWORD Length =
        ::GetEnvironmentVariableW(Called, Was.data(), static_cast<DWORD>(Was.size()));
    Had = Length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    Was.resize(Length);
    Before = Was;
    ::SetEnvironmentVariableW(Called, Value);
  }
  ~Variable() { ::SetEnvironmentVariableW(Name, Had ? Before.c_str() : nullptr); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const wchar_t* Name;
  std::wstring Before;
  bool Had = false;
};

// A program run to its end, its output (standard output and error) in a
// file; its exit status, or ~0 where it could not be started.
DWORD RunToEnd(std::wstring CommandLine, const std::wstring& Output, DWORD Milliseconds) {
  SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
  const HANDLE Out = ::CreateFileW(Output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &Inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdOutput = Startup.hStdError = Out;
  Startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION Process = {};
  DWORD Status = ~DWORD{0};
  if (::CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &Startup, &Process)) {
    if (::WaitForSingleObject(Process.hProcess, Milliseconds) == WAIT_TIMEOUT)
      ::TerminateProcess(Process.hProcess, 254);
    ::WaitForSingleObject(Process.hProcess, INFINITE);
    ::GetExitCodeProcess(Process.hProcess, &Status);
    ::CloseHandle(Process.hThread);
    ::CloseHandle(Process.hProcess);
  }
  ::CloseHandle(Out);
  return Status;
}

std::wstring Quoted(const std::wstring& Path) { return L"\"" + Path + L"\""; }

// The command the RunOnce entry holds, or empty.
std::wstring RunOnceCommand() {
  wchar_t Command[4096] = {};
  DWORD Size = sizeof Command;
  if (::RegGetValueW(HKEY_CURRENT_USER, DocumentsRunOnceKey, DocumentsRunOnceValue, RRF_RT_REG_SZ,
                     nullptr, Command, &Size) != ERROR_SUCCESS)
    return std::wstring();
  return Command;
}

class WindowsDocuments : public ::testing::Test {
 protected:
  WindowsDocuments() : Root(NewTemporaryFolder()) {}
  ~WindowsDocuments() override {
    try {
      PutBackDocuments();
    } catch (const std::exception& Error) {
      ADD_FAILURE() << Error.what();
    }
    RemoveAll(Root);
  }
  void SetUp() override {
    // These tests need no consent: they are the checks of it, and point
    // the setting away only in the programs they start.
    if (!WhyDocumentsStayPut().empty()) GTEST_SKIP() << WhyDocumentsStayPut();
    Before = DocumentsFolderNow();
    ASSERT_EQ(Before.find(L"\\updater-tests-"), std::wstring::npos) << Utf8(Before);
  }
  std::wstring Root;
  std::wstring Before;
};

// Consent: a runner (CI, GITHUB_ACTIONS), the maintainer's variable, or
// Wine in the build's own prefix; elsewhere a refusal that names the
// variable and where to run the tests instead.
TEST_F(WindowsDocuments, PointedAwayOnlyWithConsent) {
  struct Case {
    const wchar_t* Ci;
    const wchar_t* Actions;
    const wchar_t* Consent;
    const wchar_t* Prefix;  // WINEPREFIX; nullptr: as it is
    bool Allowed;
  };
  const bool OwnPrefix = UnderWine();  // as ctest runs these here, in the build's prefix
  for (const Case& C : std::vector<Case>{{L"true", nullptr, nullptr, L"C:\\elsewhere", true},
                                         {nullptr, L"true", nullptr, L"C:\\elsewhere", true},
                                         {nullptr, nullptr, L"1", L"C:\\elsewhere", true},
                                         {L"false", nullptr, L"0", L"C:\\elsewhere", false},
                                         {nullptr, nullptr, nullptr, L"C:\\elsewhere", false},
                                         {nullptr, nullptr, nullptr, nullptr, OwnPrefix}}) {
    SCOPED_TRACE(::testing::Message()
                 << (C.Ci ? "CI " : "") << (C.Actions ? "actions " : "")
                 << (C.Consent ? "consent " : "") << (C.Prefix ? "another prefix" : "this prefix"));
    const Variable Ci(L"CI", C.Ci), Actions(L"GITHUB_ACTIONS", C.Actions),
        Consent(L"UPDATER_TESTS_MAY_REDIRECT_DOCUMENTS", C.Consent);
    std::unique_ptr<Variable> Prefix;
    if (C.Prefix) Prefix = std::make_unique<Variable>(L"WINEPREFIX", C.Prefix);
    const std::string Why = WhyDocumentsStayPut();
    EXPECT_EQ(Why.empty(), C.Allowed) << Why;
    if (!C.Allowed) {
      EXPECT_NE(Why.find(DocumentsConsent), std::string::npos) << Why;
      EXPECT_NE(Why.find("Windows Sandbox"), std::string::npos) << Why;
      const DocumentsPointedAt Pointed(Root + L"\\Documents");
      EXPECT_EQ(Pointed.Refused(), Why);
      EXPECT_EQ(DocumentsFolderNow(), Before);
    }
  }
}

// A run killed while the setting points away (as Task Manager or a power
// cut ends it: no handler runs) leaves it so; the RunOnce entry it wrote
// first imports the setting as it was at the next log-on (run here as the
// system would run it), and the next put-back removes the entry and the
// saved files.
TEST_F(WindowsDocuments, KilledRunPutBackAtTheNextLogOn) {
  const std::wstring Pointed = Root + L"\\Documents";
  MakeFolders(Pointed);
  const std::wstring EventName =
      L"Local\\UpdaterWindowsTests.Pointed." + std::to_wstring(::GetCurrentProcessId());
  const HANDLE Ready = ::CreateEventW(nullptr, TRUE, FALSE, EventName.c_str());
  ASSERT_NE(Ready, nullptr);
  std::wstring Line = Quoted(BuiltProgram(L"windows_tests.exe")) + L" --point-documents-at " +
                      Quoted(Pointed) + L" " + EventName;
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process = {};
  ASSERT_TRUE(::CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &Startup, &Process));
  const HANDLE Either[] = {Ready, Process.hProcess};
  const DWORD Woke = ::WaitForMultipleObjects(2, Either, FALSE, 120'000);
  ::TerminateProcess(Process.hProcess, 9);
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  ::CloseHandle(Ready);
  ASSERT_EQ(Woke, WAIT_OBJECT_0) << "the program did not point the setting away";

  EXPECT_EQ(Utf8(DocumentsFolderNow()), Utf8(Pointed));
  const std::wstring Command = RunOnceCommand();
  ASSERT_NE(Command, L"");
  EXPECT_NE(Command.find(L"reg.exe\" import "), std::wstring::npos) << Utf8(Command);
  EXPECT_EQ(RunToEnd(Command, Root + L"\\reg.log", 60'000), 0u) << ReadFile(Root + L"\\reg.log");
  EXPECT_EQ(Utf8(DocumentsFolderNow()), Utf8(Before));

  PutBackDocuments();
  EXPECT_EQ(RunOnceCommand(), L"");
  EXPECT_FALSE(Exists(DocumentsSavedFile()));
  EXPECT_FALSE(Exists(DocumentsRegFile()));
  EXPECT_EQ(Utf8(DocumentsFolderNow()), Utf8(Before));
}

// The setting cannot be saved (a folder holds the name of the saved copy's
// temporary), so it is not changed: where the run must meet every need, the
// tests that need it fail with the reason; elsewhere they are skipped, and
// ctest reports a skip. Run in a test program of its own.
TEST_F(WindowsDocuments, ASettingThatCannotBeSavedFailsTheRun) {
  const std::wstring Obstacle = DocumentsSavedFile() + L".new";
  ASSERT_FALSE(Exists(Obstacle));
  MakeFolders(Obstacle);
  struct Case {
    const wchar_t* NoSkips;
    DWORD Status;
    const char* Says;
  };
  for (const Case& C : {Case{L"1", 1, "[  FAILED  ]"}, Case{nullptr, 0, "[  SKIPPED ]"}}) {
    SCOPED_TRACE(C.Says);
    const Variable NoSkips(L"UPDATER_TESTS_NO_SKIPS", C.NoSkips), Ci(L"CI", nullptr),
        Actions(L"GITHUB_ACTIONS", nullptr), Consent(L"UPDATER_TESTS_MAY_REDIRECT_DOCUMENTS", L"1");
    const std::wstring Log = Root + L"\\run.log";
    const DWORD Status = RunToEnd(Quoted(BuiltProgram(L"windows_tests.exe")) +
                                      L" --gtest_filter=WindowsSwap.StartedFromAnotherFolder",
                                  Log, 240'000);
    const std::string Said = ReadFile(Log);
    EXPECT_EQ(Status, C.Status) << Said;
    EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
    EXPECT_NE(Said.find("the Documents setting cannot be saved"), std::string::npos) << Said;
    EXPECT_EQ(Utf8(DocumentsFolderNow()), Utf8(Before));
  }
  RemoveAll(Obstacle);
}

// What another program saved in the pointed-at Documents during a test is
// kept, and the run says where; all the test made goes (the settings
// folder is the updater's, and the test's).
TEST_F(WindowsDocuments, WhatAnotherProgramSavedIsKept) {
  const std::wstring Made = Root + L"\\made";
  const std::wstring Documents = Made + L"\\Documents";
  MakeFolders(Documents + L"\\tolvimera");
  MakeFolders(Made + L"\\程序\\选型 工具");
  WriteFile(Made + L"\\程序\\选型 工具\\brelwick.exe", "program");
  WriteFile(Documents + L"\\tolvimera\\user.ini", "[update]\r\n");
  EXPECT_EQ(RemoveWhatTheTestMade(Made, {Documents}), std::vector<std::wstring>{});
  EXPECT_FALSE(Exists(Made));

  MakeFolders(Documents + L"\\tolvimera");
  MakeFolders(Made + L"\\records");
  WriteFile(Documents + L"\\tolvimera\\user.ini", "[update]\r\n");
  WriteFile(Documents + L"\\报告.docx", "saved by an editor");
  MakeFolders(Documents + L"\\Visual Studio");
  EXPECT_EQ(
      RemoveWhatTheTestMade(Made, {Documents}),
      (std::vector<std::wstring>{Documents + L"\\Visual Studio", Documents + L"\\报告.docx"}));
  EXPECT_EQ(ListFolder(Made), std::vector<std::string>{"Documents"});
  EXPECT_EQ(ListFolder(Documents), (std::vector<std::string>{"Visual Studio", "报告.docx"}));
  EXPECT_EQ(ReadFile(Documents + L"\\报告.docx"), "saved by an editor");
}

}  // namespace
}  // namespace updater::windows_testing
