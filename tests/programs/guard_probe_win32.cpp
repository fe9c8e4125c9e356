// Built as the updater is, with its stack guard (app/stack_guard_win32.cpp).
// Appends to the file GUARD_PROBE_RECORDS the guard a protected constructor
// saw before wWinMain, then the guard wWinMain sees. Started with an argument,
// it copies that argument into a buffer on its stack far too small for it,
// and records whatever of its own still runs after that: a return from the
// overrun, an exception handler, an abort signal handler, an exit routine.
#include <windows.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/programs/helpers_win32.h"

extern "C" uintptr_t __stack_chk_guard;

namespace {

void Record(const char* Line) {
  const HANDLE Out =
      ::CreateFileW(helpers::Variable(L"GUARD_PROBE_RECORDS").c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  DWORD Written = 0;
  ::WriteFile(Out, Line, static_cast<DWORD>(std::strlen(Line)), &Written, nullptr);
  ::CloseHandle(Out);
}

void RecordGuard(const char* Who) {
  char Line[64];  // an array: the function is protected
  std::snprintf(Line, sizeof Line, "%s %llx\n", Who,
                static_cast<unsigned long long>(__stack_chk_guard));
  Record(Line);
}

// Runs among the C runtime's constructors, before wWinMain.
const struct EarlyWitness {
  EarlyWitness() { RecordGuard("constructor"); }
} Early;

__attribute__((noinline)) void Overrun(const wchar_t* Text) {
  char Buffer[8];
  // Through a pointer the compiler knows nothing of: it may not bound the loop
  // by the buffer's size.
  char* volatile Into = Buffer;
  for (size_t I = 0; Text[I] != 0; ++I) Into[I] = static_cast<char>(Text[I]);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS*) {
  Record("exception handler\n");
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR Argument, int) {
  RecordGuard("main");
  if (*Argument == 0) return 0;
  ::AddVectoredExceptionHandler(1, OnException);
  std::signal(SIGABRT, [](int) { Record("abort handler\n"); });
  std::atexit([] { Record("exit routine\n"); });
  Overrun(Argument);
  Record("returned\n");
  return 0;
}
