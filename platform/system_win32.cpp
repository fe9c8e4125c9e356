/*
 * Implements System on Windows over Win32 calls, with UTF-8 converted to UTF-16 wherever text
 * reaches the system. The executable's path, found without a length limit, serves both
 * ExecutablePath and the title every message box shows. CodePage reads the process ANSI code
 * page's lead-byte ranges into a table. Programs are started through the shell, inside a COM
 * initialization that is balanced on the same thread. Notices and errors are both message boxes; a
 * notice's text is converted from UTF-8, while an error's text is already native.
 */
#include "platform/system_win32.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/command_line.h"

namespace updater {

std::string ToUtf8(const NativeString& Text) {
  if (Text.empty()) return std::string();
  // This call only measures the UTF-8 length; the second call fills a string of exactly that size.
  // A failed measure gives 0 and so an empty string.
  const int Length = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(Length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Length,
                        nullptr, nullptr);
  return Out;
}

namespace {

std::wstring FromUtf8(std::string_view Text) {
  if (Text.empty()) return std::wstring();
  const int Length =
      ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(Length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Length);
  return Out;
}

std::wstring OwnExecutable() {
  // No MAX_PATH cut: grow until the whole path fits.
  std::wstring Path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD Length =
        ::GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    // A return of 0 is the call's failure, which gives the empty path the interface promises.
    if (Length == 0) return std::wstring();
    // An answer as long as the buffer means the path was cut off; for example, a 300-character
    // path returns 260 from the first buffer, which then doubles to 520 and fits.
    if (Length < Path.size()) {
      Path.resize(Length);
      return Path;
    }
    Path.resize(Path.size() * 2);
  }
}

std::wstring Title() {
  // The copy C is lowered in place by the system's own case rules, so letters beyond ASCII follow
  // them too.
  return AppTitle(OwnExecutable(), [](wchar_t C) {
    ::CharLowerBuffW(&C, 1);
    return C;
  });
}

}  // namespace

void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
  const HMODULE Kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto SetDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesCall>(
      reinterpret_cast<void (*)()>(::GetProcAddress(Kernel, "SetDefaultDllDirectories")));
  if (SetDefaultDllDirectories == nullptr ||
      !SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    ::SetDllDirectoryW(L"");
  }
}

NativeString Win32System::ExecutablePath() { return OwnExecutable(); }

std::vector<NativeString> Win32System::Arguments() {
  // The wide command line keeps arguments that the ANSI code page cannot spell.
  return SplitCommandLine(std::wstring_view(::GetCommandLineW()));
}

NativeString Win32System::DocumentsFolder() {
  wchar_t Path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, Path))) {
    return std::wstring();
  }
  std::wstring Documents(Path);
  // This keeps the no-trailing-delimiter rule, as for a root such as "D:\", which becomes "D:".
  if (!Documents.empty() && Documents.back() == L'\\') Documents.pop_back();
  return Documents;
}

AnsiCodePage Win32System::CodePage() {
  // The table starts with no lead bytes, so a failed GetCPInfo or a single-byte page leaves every
  // character one byte long.
  AnsiCodePage Page = AnsiCodePage::Bytes();
  CPINFO Info;
  if (::GetCPInfo(CP_ACP, &Info)) {
    // LeadByte holds inclusive ranges in pairs, ended by a zero. A pair {0x81, 0x9F} marks the 31
    // bytes from 0x81 to 0x9F. I + 1 < MAX_LEADBYTES keeps both bytes of a pair inside the array.
    for (int I = 0; I + 1 < MAX_LEADBYTES && Info.LeadByte[I] != 0; I += 2) {
      // B is unsigned rather than a byte, so a range ending at 0xFF still stops.
      for (unsigned B = Info.LeadByte[I]; B <= Info.LeadByte[I + 1]; ++B) Page.LeadByte[B] = true;
    }
  }
  return Page;
}

StartResult Win32System::StartProgram(const NativeString& Program, const NativeString& Folder) {
  // The shell may hand the request to extensions that want COM.
  const HRESULT Com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE Answer =
      ::ShellExecuteW(nullptr, L"open", Program.c_str(), nullptr, Folder.c_str(), SW_SHOWNORMAL);
  // S_FALSE also counts as success and needs its own CoUninitialize. A thread already in another
  // apartment fails to initialize and is left alone.
  if (SUCCEEDED(Com)) ::CoUninitialize();
  // Above 32: started. Below, the shell has shown its own box already.
  StartResult Result;
  // ShellExecuteW's handle is only a status number, so it is compared as an integer.
  Result.Started = reinterpret_cast<INT_PTR>(Answer) > 32;
  Result.ToldByTheSystem = !Result.Started;
  return Result;
}

void Win32System::ShowNotice(std::string_view Utf8Text) {
  ::MessageBoxW(nullptr, FromUtf8(Utf8Text).c_str(), Title().c_str(), MB_OK);
}

// Unlike ShowNotice, the text is already UTF-16 and goes to the box unconverted.
void Win32System::ShowError(const NativeString& Text) {
  ::MessageBoxW(nullptr, Text.c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace updater
