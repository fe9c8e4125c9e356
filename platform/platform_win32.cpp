/*
 * Converts between the program's UTF-8 text and the UTF-16 strings Windows takes, and answers the
 * platform's questions through Win32 calls. The running executable's path serves both
 * ExecutablePath and the title on every message box. Arguments come from the raw command line, and
 * the Documents folder from the shell. Files are opened through the shell, and notices and
 * unhandled errors are shown as message boxes.
 */
#include "platform/platform_win32.h"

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
  // The first call, with no buffer, only measures the UTF-8 length; the second fills a string of
  // exactly that size. A failed measure gives 0 and so an empty result.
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
    // A return of 0 means the call failed, which gives the empty path the interface promises when
    // the system cannot tell.
    if (Length == 0) return std::wstring();
    // An answer equal to the buffer size means the path was cut off, so only a shorter answer is
    // whole. For example, a 300-character path in the first 260-character buffer returns 260, and
    // the buffer doubles to 520; the next call returns 300.
    if (Length < Path.size()) {
      Path.resize(Length);
      return Path;
    }
    Path.resize(Path.size() * 2);
  }
}

std::wstring Title() {
  // CharLowerBuffW lowers the copy C in place with the system's own case rules, so letters beyond
  // ASCII are lowered too.
  return AppTitle(OwnExecutable(), [](wchar_t C) {
    ::CharLowerBuffW(&C, 1);
    return C;
  });
}

}  // namespace

void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
  const HMODULE Kernel = ::GetModuleHandleW(L"kernel32.dll");
  // The cast goes through a plain function pointer type because GetProcAddress's result type is
  // unrelated to the call's real signature.
  const auto SetDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesCall>(
      reinterpret_cast<void (*)()>(::GetProcAddress(Kernel, "SetDefaultDllDirectories")));
  if (SetDefaultDllDirectories == nullptr ||
      !SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    ::SetDllDirectoryW(L"");
  }
}

NativeString Win32Platform::ExecutablePath() { return OwnExecutable(); }

std::vector<NativeString> Win32Platform::Arguments() {
  // The wide command line keeps arguments that the ANSI code page cannot spell.
  return SplitCommandLine(std::wstring_view(::GetCommandLineW()));
}

NativeString Win32Platform::DocumentsFolder() {
  wchar_t Path[MAX_PATH] = {};
  // CSIDL_PERSONAL is the Documents folder, and SHGFP_TYPE_CURRENT gives where it is now, even if
  // the user moved it. The answer fits in MAX_PATH characters.
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, Path))) {
    return std::wstring();
  }
  std::wstring Documents(Path);
  // Dropping the trailing backslash keeps the no-trailing-delimiter rule; a Documents folder at a
  // drive root such as "D:\" becomes "D:".
  if (!Documents.empty() && Documents.back() == L'\\') Documents.pop_back();
  return Documents;
}

void Win32Platform::OpenFile(const NativeString& File, const NativeString& Directory) {
  // The shell may hand the request to extensions that want COM.
  const HRESULT Com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ::ShellExecuteW(nullptr, L"open", File.c_str(), nullptr, Directory.c_str(), SW_SHOWNORMAL);
  // SUCCEEDED includes S_FALSE, where the thread already had COM, and that case also needs its own
  // CoUninitialize. A thread already in another apartment fails here and is left as it was.
  if (SUCCEEDED(Com)) ::CoUninitialize();
}

void Win32Platform::ShowNotice(std::string_view Utf8Text) {
  ::MessageBoxW(nullptr, FromUtf8(Utf8Text).c_str(), Title().c_str(), MB_OK);
}

void Win32Platform::ReportUnhandledError(const std::exception& Error) {
  // A SettingsWriteError's text is already native and is shown as is; any other exception's what()
  // is read as UTF-8.
  const auto* Settings = dynamic_cast<const SettingsWriteError*>(&Error);
  const std::wstring Text = Settings ? Settings->NativeText() : FromUtf8(Error.what());
  ::MessageBoxW(nullptr, Text.c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace updater
