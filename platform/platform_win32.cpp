#include "platform/platform_win32.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/path_helpers.h"
#include "platform/settings_write.h"

namespace updater {

std::string ToUtf8(const NativeString& Text) {
  if (Text.empty()) return std::string();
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
    if (Length == 0) return std::wstring();
    if (Length < Path.size()) {
      Path.resize(Length);
      return Path;
    }
    Path.resize(Path.size() * 2);
  }
}

std::wstring Title() {
  return AppTitle(OwnExecutable(), [](wchar_t C) {
    ::CharLowerBuffW(&C, 1);
    return C;
  });
}

// Removes a file that may carry the read-only attribute a copy gave it.
void RemoveFile(const std::wstring& Path) {
  ::SetFileAttributesW(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(Path.c_str());
}

bool FlushFileAt(const std::wstring& Path) {
  const HANDLE File = ::CreateFileW(Path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return false;
  const bool Flushed = ::FlushFileBuffers(File) != 0;
  ::CloseHandle(File);
  return Flushed;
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

NativeString Win32Platform::ExecutablePath() { return OwnExecutable(); }

std::vector<NativeString> Win32Platform::Arguments() {
  return SplitCommandLine(std::wstring_view(::GetCommandLineW()));
}

bool Win32Platform::FileExists(const NativeString& Path) {
  const DWORD Attributes = ::GetFileAttributesW(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  // A link: judge what it leads to.
  const HANDLE Target =
      ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (Target == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION Info;
  const bool Known = ::GetFileInformationByHandle(Target, &Info) != 0;
  ::CloseHandle(Target);
  return Known && (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32Platform::CopyFileTo(const NativeString& From, const NativeString& To) {
  // Whole or not at all: copy beside To, flush, then rename into place. Our
  // own runs one at a time, each with the temporary to itself.
  Deadline Wait(Files);
  const FolderLock Lock(Files, Wait, FolderOf(To));
  if (Lock.Busy()) return false;
  const std::wstring Temporary = TemporaryFor(To);
  RemoveFile(Temporary);
  if (!::CopyFileW(From.c_str(), Temporary.c_str(), FALSE)) {
    RemoveFile(Temporary);
    return false;
  }
  // The copy has the backup's attributes. A read-only copy cannot be opened
  // to be flushed: the attribute goes back on once the copy is in place.
  const DWORD Attributes = ::GetFileAttributesW(Temporary.c_str());
  const bool ReadOnly =
      Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const bool Copied =
      (!ReadOnly ||
       ::SetFileAttributesW(Temporary.c_str(), Attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) &&
      FlushFileAt(Temporary) &&
      ::MoveFileExW(Temporary.c_str(), To.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!Copied) {
    RemoveFile(Temporary);
    return false;
  }
  if (ReadOnly) ::SetFileAttributesW(To.c_str(), Attributes);
  return true;
}

bool Win32Platform::RenameFile(const NativeString& From, const NativeString& To) {
  // Never over an existing file; on the disk before it answers.
  return ::MoveFileExW(From.c_str(), To.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool Win32Platform::DeleteFileAt(const NativeString& Path) {
  return ::DeleteFileW(Path.c_str()) != 0;
}

bool Win32Platform::SameFile(const NativeString& A, const NativeString& B) {
  BY_HANDLE_FILE_INFORMATION Info[2];
  const NativeString* Paths[2] = {&A, &B};
  for (int I = 0; I < 2; ++I) {
    const HANDLE File =
        ::CreateFileW(Paths[I]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (File == INVALID_HANDLE_VALUE) return false;
    const bool Known = ::GetFileInformationByHandle(File, &Info[I]) != 0;
    ::CloseHandle(File);
    if (!Known) return false;
  }
  return Info[0].dwVolumeSerialNumber == Info[1].dwVolumeSerialNumber &&
         Info[0].nFileIndexHigh == Info[1].nFileIndexHigh &&
         Info[0].nFileIndexLow == Info[1].nFileIndexLow;
}

bool Win32Platform::HoldFolder(const NativeString& Folder) {
  return HoldInstallFolder(Files, Folder);
}

void Win32Platform::ReleaseFolder() { Files.UnlockFolder(); }

void Win32Platform::FlushFile(const NativeString& Path) {
  // Flushing takes the right to write: a read-only file is left as it is.
  FlushFileAt(Path);
}

void Win32Platform::FlushFolder(const NativeString& Folder) { Files.FlushFolder(Folder); }

NativeString Win32Platform::DocumentsFolder() {
  wchar_t Path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, Path))) {
    return std::wstring();
  }
  std::wstring Documents(Path);
  if (!Documents.empty() && Documents.back() == L'\\') Documents.pop_back();
  return Documents;
}

namespace {

std::string Ascii(const std::wstring& Text) {
  std::string Out;
  for (wchar_t C : Text) Out += static_cast<char>(C);
  return Out;
}

}  // namespace

void Win32Platform::WriteIniString(const NativeString& Path, const NativeString& Section,
                                   const NativeString& Key, const NativeString& Value) {
  // A file of bytes is read in this process's ANSI code page, as the
  // system's profile reader reads it.
  WriteIniKey(Files, Path, Ascii(Section), Ascii(Key), Ascii(Value), ProcessAnsiCodePage());
}

void Win32Platform::OpenFile(const NativeString& File, const NativeString& Directory) {
  // The shell may hand the request to extensions that want COM.
  const HRESULT Com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ::ShellExecuteW(nullptr, L"open", File.c_str(), nullptr, Directory.c_str(), SW_SHOWNORMAL);
  if (SUCCEEDED(Com)) ::CoUninitialize();
}

void Win32Platform::ShowNotice(std::string_view Utf8Text) {
  ::MessageBoxW(nullptr, FromUtf8(Utf8Text).c_str(), Title().c_str(), MB_OK);
}

void Win32Platform::ReportUnhandledError(const std::exception& Error) {
  const auto* Settings = dynamic_cast<const SettingsWriteError*>(&Error);
  const std::wstring Text = Settings ? Settings->NativeText() : FromUtf8(Error.what());
  ::MessageBoxW(nullptr, Text.c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace updater
