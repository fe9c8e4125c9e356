// Stands in for a target program under Wine. Records, in the folder
// FIXTURE_RECORDS names, one file per start: the executable that ran and its
// working folder, in UTF-8, written whole before it appears. Started with the
// argument hand-over, it first hands its update over as a program would:
// starts the updater beside it for brelwick and, still running, waits for it.
#include <windows.h>

#include <string>

#include "tests/programs/helpers_win32.h"

namespace {

using helpers::Utf8;
using helpers::Variable;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring Records = Variable(L"FIXTURE_RECORDS");
  if (Records.empty()) return 2;
  std::wstring Exe(32768, L'\0'), Cwd(32768, L'\0');
  Exe.resize(::GetModuleFileNameW(nullptr, Exe.data(), static_cast<DWORD>(Exe.size())));
  Cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(Cwd.size()), Cwd.data()));

  if (std::wstring(::GetCommandLineW()).ends_with(L" hand-over")) {
    const std::wstring Updater = Exe.substr(0, Exe.find_last_of(L'\\')) + L"\\Updater.exe";
    std::wstring Line = L"\"" + Updater + L"\" brelwick";
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process = {};
    if (!::CreateProcessW(Updater.c_str(), Line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &Startup, &Process))
      return 5;
    ::WaitForSingleObject(Process.hProcess, 60000);
    ::CloseHandle(Process.hThread);
    ::CloseHandle(Process.hProcess);
  }

  const std::wstring Final = Records + L"\\run-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring Partial = Final + L".tmp";
  const std::string Text = "exe=" + Utf8(Exe) + "\ncwd=" + Utf8(Cwd) + "\n";
  const HANDLE Out = ::CreateFileW(Partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Out == INVALID_HANDLE_VALUE) return 3;
  DWORD Written = 0;
  const bool Ok = ::WriteFile(Out, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
  ::CloseHandle(Out);
  return Ok && ::MoveFileW(Partial.c_str(), Final.c_str()) ? 0 : 4;
}
