// Starts a program under Wine with an exact command line, which no Unix
// argument list can express: LAUNCH_COMMAND_LINE is the whole command line,
// LAUNCH_PROGRAM the executable and LAUNCH_DIRECTORY the working folder. Waits
// for the program and ends with its exit status (255 if it could not start).
// On a display, where notices wait for the user, LAUNCH_CLOSE_NOTICES=1 presses
// OK on every dialog the program shows, and the program is ended with status
// 254 if it has not finished within LAUNCH_SECONDS (default 60).
#include <windows.h>

#include <string>

#include "tests/programs/helpers_win32.h"

namespace {

using helpers::Variable;

BOOL CALLBACK PressOk(HWND Window, LPARAM Process) {
  DWORD Owner = 0;
  ::GetWindowThreadProcessId(Window, &Owner);
  wchar_t Class[16] = {};
  ::GetClassNameW(Window, Class, 16);
  if (Owner == static_cast<DWORD>(Process) && std::wstring(Class) == L"#32770" &&
      ::IsWindowVisible(Window)) {
    ::PostMessageW(Window, WM_COMMAND, IDOK, 0);
  }
  return TRUE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring Program = Variable(L"LAUNCH_PROGRAM");
  std::wstring CommandLine = Variable(L"LAUNCH_COMMAND_LINE");
  const std::wstring Directory = Variable(L"LAUNCH_DIRECTORY");
  const bool CloseNotices = Variable(L"LAUNCH_CLOSE_NOTICES") == L"1";
  const std::wstring Seconds = Variable(L"LAUNCH_SECONDS");
  const DWORD Limit = 1000 * static_cast<DWORD>(Seconds.empty() ? 60 : std::stoul(Seconds));
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process = {};
  if (!::CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        Directory.empty() ? nullptr : Directory.c_str(), &Startup, &Process)) {
    return 255;
  }
  if (CloseNotices) {
    const ULONGLONG Deadline = ::GetTickCount64() + Limit;
    while (::WaitForSingleObject(Process.hProcess, 50) == WAIT_TIMEOUT) {
      if (::GetTickCount64() > Deadline) {
        ::TerminateProcess(Process.hProcess, 254);
        ::WaitForSingleObject(Process.hProcess, INFINITE);
        break;
      }
      ::EnumWindows(PressOk, static_cast<LPARAM>(Process.dwProcessId));
    }
  } else {
    ::WaitForSingleObject(Process.hProcess, INFINITE);
  }
  DWORD Status = 255;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  return static_cast<int>(Status);
}
