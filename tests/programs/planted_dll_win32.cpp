// A DLL planted in the install folder under a system DLL's name, for the tests
// under Wine. When a process loads it, it appends "<dll> in <program>" (UTF-8)
// to the file PLANTED_RECORDS names, then refuses to load, so that nothing of
// it stays in the process.
#include <windows.h>

#include <string>

#include "tests/programs/helpers_win32.h"

namespace {

using helpers::Utf8;

}  // namespace

BOOL WINAPI DllMain(HINSTANCE Self, DWORD Reason, LPVOID) {
  if (Reason != DLL_PROCESS_ATTACH) return TRUE;
  static wchar_t Records[32768], Dll[32768], Program[32768];
  const DWORD RecordsLength = ::GetEnvironmentVariableW(L"PLANTED_RECORDS", Records, 32768);
  if (RecordsLength > 0 && RecordsLength < 32768) {
    const std::string Line =
        Utf8(std::wstring(Dll, ::GetModuleFileNameW(Self, Dll, 32768))) + " in " +
        Utf8(std::wstring(Program, ::GetModuleFileNameW(nullptr, Program, 32768))) + "\n";
    const HANDLE Out = ::CreateFileW(Records, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD Written = 0;
    ::WriteFile(Out, Line.data(), static_cast<DWORD>(Line.size()), &Written, nullptr);
    ::CloseHandle(Out);
  }
  return FALSE;
}
