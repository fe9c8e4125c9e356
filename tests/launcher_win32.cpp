// Starts a program under Wine with an exact command line, which no Unix
// argument list can express: LAUNCH_COMMAND_LINE is the whole command line,
// LAUNCH_PROGRAM the executable and LAUNCH_DIRECTORY the working folder. Waits
// for the program and ends with its exit status (255 if it could not start).
#include <windows.h>

#include <string>

namespace {

std::wstring Variable(const wchar_t* Name) {
  std::wstring Value(32768, L'\0');
  Value.resize(::GetEnvironmentVariableW(Name, Value.data(), static_cast<DWORD>(Value.size())));
  return Value;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring Program = Variable(L"LAUNCH_PROGRAM");
  std::wstring CommandLine = Variable(L"LAUNCH_COMMAND_LINE");
  const std::wstring Directory = Variable(L"LAUNCH_DIRECTORY");
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process = {};
  if (!::CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        Directory.empty() ? nullptr : Directory.c_str(), &Startup, &Process)) {
    return 255;
  }
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = 255;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  return static_cast<int>(Status);
}
