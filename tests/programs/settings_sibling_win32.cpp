// Plays one of the programs that share user.ini while the updater runs: it
// starts the updater (SIBLING_PROGRAM, SIBLING_COMMAND_LINE, SIBLING_DIRECTORY),
// does to SIBLING_FILE what SIBLING_MODE says until the updater has ended, and
// ends with the updater's exit status (255 if it could not be started, 254 if
// its status could not be had; the report then says why).
//   read     holds the file open for reading, sharing reads only, as a reader
//            that does not let it be replaced, for SIBLING_MS milliseconds;
//   write    holds it open for writing, sharing nothing, for SIBLING_MS;
//   profile  rewrites it through the profile API over and over, leaving it
//            alone for SIBLING_MS after each write, setting ui/counter to 1,
//            2, 3 …, from before the updater starts.
//   edit     holds it open for reading, sharing reading and writing but not
//            its deletion (so that it cannot be replaced, only written in
//            place), and once the updater's temporary beside it shows that
//            the updater has read it and is about to write, rewrites it in
//            place through a second handle with SIBLING_TEXT ("|" for each
//            line's end), as a program saving its settings would;
//   pair     does nothing to the file: starts a second updater as well
//            (SIBLING_SECOND_COMMAND_LINE), both suspended, then lets both go
//            at once, as when both programs hand over at the same moment.
// In SIBLING_REPORT it writes "writes=N failed=M" (profile writes made and
// refused); the holding modes write "held"; edit writes "edited", or "no
// temporary" where the updater ended without one; pair writes "statuses=A,B", the
// exit statuses of the two updaters, and ends with 0 when both are 0.
#include <windows.h>

#include <atomic>
#include <string>

#include "tests/programs/helpers_win32.h"

namespace {

using helpers::Variable;

struct Rewriter {
  std::wstring File;
  DWORD Gap = 0;  // left alone for this long after each write, in milliseconds
  std::atomic<bool> Stop{false};
  std::atomic<long> Writes{0};
  std::atomic<long> Failed{0};
};

DWORD WINAPI Rewrite(void* Argument) {
  auto& State = *static_cast<Rewriter*>(Argument);
  for (long Counter = 1; !State.Stop; ++Counter) {
    const std::wstring Value = std::to_wstring(Counter);
    if (::WritePrivateProfileStringW(L"ui", L"counter", Value.c_str(), State.File.c_str())) {
      ++State.Writes;
    } else {
      ++State.Failed;
    }
    ::Sleep(State.Gap);
  }
  return 0;
}

void Report(const std::string& Text) { helpers::SaveFile(Variable(L"SIBLING_REPORT"), Text); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring Mode = Variable(L"SIBLING_MODE");
  const std::wstring File = Variable(L"SIBLING_FILE");
  const std::wstring Milliseconds = Variable(L"SIBLING_MS");
  const DWORD Hold = Milliseconds.empty() ? 0 : static_cast<DWORD>(std::stoul(Milliseconds));

  HANDLE Held = INVALID_HANDLE_VALUE;
  Rewriter State;
  HANDLE Thread = nullptr;
  if (Mode == L"edit") {
    // For reading only, until the edit: a handle open for writing would keep
    // the updater from reading the file at all.
    Held = ::CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Held == INVALID_HANDLE_VALUE) return 253;
  } else if (Mode == L"read" || Mode == L"write") {
    const bool Write = Mode == L"write";
    Held = ::CreateFileW(File.c_str(), Write ? GENERIC_WRITE : GENERIC_READ,
                         Write ? 0 : FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (Held == INVALID_HANDLE_VALUE) return 253;
  } else if (Mode == L"profile") {
    State.File = File;
    State.Gap = Hold;
    Thread = ::CreateThread(nullptr, 0, Rewrite, &State, 0, nullptr);
    while (State.Writes + State.Failed < 3) ::Sleep(1);  // well under way
  } else if (Mode != L"pair") {
    return 252;
  }

  const std::wstring Directory = Variable(L"SIBLING_DIRECTORY");
  // Wine, with both processors busy, now and then refuses to start a
  // process with ERROR_INTERNAL_ERROR (seen on the second of two updaters
  // started back to back): that start is made again. Any other refusal is
  // the test's failure, in the report.
  const auto Start = [&](std::wstring CommandLine, PROCESS_INFORMATION& Started) {
    for (int Attempt = 0; Attempt < 5; ++Attempt) {
      STARTUPINFOW Startup = {};
      Startup.cb = sizeof Startup;
      if (::CreateProcessW(Variable(L"SIBLING_PROGRAM").c_str(), CommandLine.data(), nullptr,
                           nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                           Directory.empty() ? nullptr : Directory.c_str(), &Startup, &Started))
        return true;
      if (::GetLastError() != ERROR_INTERNAL_ERROR) return false;
    }
    return false;
  };
  PROCESS_INFORMATION Process = {}, Second = {};
  if (!Start(Variable(L"SIBLING_COMMAND_LINE"), Process)) {
    Report("start failed: error " + std::to_string(::GetLastError()));
    return 255;
  }
  if (Mode == L"pair") {
    if (!Start(Variable(L"SIBLING_SECOND_COMMAND_LINE"), Second)) {
      Report("second start failed: error " + std::to_string(::GetLastError()));
      ::TerminateProcess(Process.hProcess, 255);
      return 255;
    }
    ::ResumeThread(Second.hThread);
  }
  ::ResumeThread(Process.hThread);
  if (Mode == L"edit") {
    const std::wstring Temporary = File + L".partial";
    bool Seen = false;
    while (!Seen && ::WaitForSingleObject(Process.hProcess, 1) == WAIT_TIMEOUT)
      Seen = ::GetFileAttributesW(Temporary.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::string Text;
    for (const char C : helpers::Utf8(Variable(L"SIBLING_TEXT")))
      Text += C == '|' ? "\r\n" : std::string(1, C);
    DWORD Written = 0;
    const HANDLE Out =
        Seen ? ::CreateFileW(File.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
             : INVALID_HANDLE_VALUE;
    const bool Edited =
        Out != INVALID_HANDLE_VALUE &&
        ::WriteFile(Out, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr) &&
        Written == Text.size() && ::SetEndOfFile(Out) && ::FlushFileBuffers(Out);
    if (Out != INVALID_HANDLE_VALUE) ::CloseHandle(Out);
    ::WaitForSingleObject(Process.hProcess, INFINITE);
    ::CloseHandle(Held);
    Held = INVALID_HANDLE_VALUE;
    Report(!Seen ? "no temporary" : Edited ? "edited" : "edit failed");
  }
  if (Held != INVALID_HANDLE_VALUE) {
    ::WaitForSingleObject(Process.hProcess, Hold);
    ::CloseHandle(Held);
    Report("held");
  }
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  if (Thread) {
    State.Stop = true;
    ::WaitForSingleObject(Thread, INFINITE);
    Report("writes=" + std::to_string(State.Writes) + " failed=" + std::to_string(State.Failed));
  }
  // Each way of failing says so in the report, in its own words.
  const auto ExitStatusOf = [](HANDLE Started, DWORD& Status) {
    if (::GetExitCodeProcess(Started, &Status)) return true;
    Report("no exit status: error " + std::to_string(::GetLastError()));
    return false;
  };
  DWORD Status = 0;
  if (!ExitStatusOf(Process.hProcess, Status)) return 254;
  if (Mode == L"pair") {
    ::WaitForSingleObject(Second.hProcess, INFINITE);
    DWORD Other = 0;
    if (!ExitStatusOf(Second.hProcess, Other)) return 254;
    Report("statuses=" + std::to_string(Status) + "," + std::to_string(Other));
    Status = Status == 0 && Other == 0 ? 0 : 1;
  }
  return static_cast<int>(Status);
}
