#include "tests/windows/support/files.h"

#include <algorithm>
#include <stdexcept>

#include "platform/paths.h"

namespace updater::windows_testing {

std::string Utf8(const std::wstring& Text) { return ToUtf8(Text); }

std::wstring Wide(const std::string& Utf8Text) {
  // An empty string needs no conversion calls. Otherwise the first call measures and the second
  // fills. Invalid UTF-8 is not refused: without MB_ERR_INVALID_CHARS it becomes U+FFFD.
  if (Utf8Text.empty()) return std::wstring();
  const int Length = ::MultiByteToWideChar(CP_UTF8, 0, Utf8Text.data(),
                                           static_cast<int>(Utf8Text.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(Length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Utf8Text.data(), static_cast<int>(Utf8Text.size()), Out.data(),
                        Length);
  return Out;
}

std::wstring Long(const std::wstring& Path) {
  // Room for a file name's worth below a folder that still fits.
  if (Path.size() < MAX_PATH - 12 || Path.starts_with(L"\\\\")) return Path;
  return L"\\\\?\\" + Path;
}

bool Exists(const std::wstring& Path) { return AttributesOf(Path) != INVALID_FILE_ATTRIBUTES; }

DWORD AttributesOf(const std::wstring& Path) { return ::GetFileAttributesW(Long(Path).c_str()); }

void WriteFile(const std::wstring& Path, const std::string& Bytes) {
  // CREATE_ALWAYS empties an existing file. With no sharing it fails while another handle is open,
  // and with FILE_ATTRIBUTE_NORMAL it also fails on an existing hidden or system file.
  const HANDLE File = ::CreateFileW(Long(Path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + Utf8(Path));
  DWORD Written = 0;
  // A short write counts as a failure too.
  const bool Ok =
      ::WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr) &&
      Written == Bytes.size();
  ::CloseHandle(File);
  if (!Ok) throw std::runtime_error("cannot write " + Utf8(Path));
}

namespace {

// The file's bytes, or false when it cannot be opened for reading.
bool TryRead(const std::wstring& Path, std::string& Bytes) {
  // Sharing everything lets the tests read a file the updater still has open.
  const HANDLE File = ::CreateFileW(Long(Path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return false;
  Bytes.clear();
  char Piece[1 << 16];
  DWORD Got = 0;
  while (::ReadFile(File, Piece, sizeof Piece, &Got, nullptr) && Got > 0) Bytes.append(Piece, Got);
  ::CloseHandle(File);
  return true;
}

}  // namespace

std::string ReadFile(const std::wstring& Path) {
  std::string Bytes;
  if (!TryRead(Path, Bytes)) throw std::runtime_error("cannot read " + Utf8(Path));
  return Bytes;
}

void MakeFolders(const std::wstring& Path) {
  // Starting at index 3 passes a drive root such as C:\. For C:\a\b it makes C:\a first. Failures
  // are ignored here, since a folder that is already there fails too.
  for (size_t At = Path.find(L'\\', 3); At != std::wstring::npos; At = Path.find(L'\\', At + 1))
    ::CreateDirectoryW(Long(Path.substr(0, At)).c_str(), nullptr);
  ::CreateDirectoryW(Long(Path).c_str(), nullptr);
  // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit included, so a missing path passes
  // the first test and is caught by the second. A file at Path fails the first.
  if ((AttributesOf(Path) & FILE_ATTRIBUTE_DIRECTORY) == 0 || !Exists(Path))
    throw std::runtime_error("cannot make the folder " + Utf8(Path));
}

namespace {

template <typename Visit>
void EachEntry(const std::wstring& Folder, Visit Each) {
  WIN32_FIND_DATAW Found;
  const HANDLE Search = ::FindFirstFileW(Long(Folder + L"\\*").c_str(), &Found);
  if (Search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring Name = Found.cFileName;
    if (Name != L"." && Name != L"..") Each(Name, Found.dwFileAttributes);
  } while (::FindNextFileW(Search, &Found));
  ::FindClose(Search);
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::wstring& Folder) {
  std::map<std::string, std::string> Out;
  EachEntry(Folder, [&](const std::wstring& Name, DWORD Attributes) {
    // Stays "<folder>" for a folder. For a file, TryRead overwrites it, or it becomes
    // "<unreadable>" when the file cannot be opened.
    std::string Content = "<folder>";
    if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !TryRead(Folder + L"\\" + Name, Content))
      Content = "<unreadable>";
    Out[Utf8(Name)] = Content;
  });
  return Out;
}

std::vector<std::string> ListFolder(const std::wstring& Folder) {
  std::vector<std::string> Names;
  EachEntry(Folder, [&](const std::wstring& Name, DWORD) { Names.push_back(Utf8(Name)); });
  // Sorted because FindNextFileW's order depends on the file system.
  std::sort(Names.begin(), Names.end());
  return Names;
}

void RemoveTree(const std::wstring& Path) {
  const DWORD Attributes = AttributesOf(Path);
  if (Attributes == INVALID_FILE_ATTRIBUTES) return;
  ::SetFileAttributesW(Long(Path).c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(Long(Path).c_str());
    return;
  }
  // A link to a folder goes by itself, never what it leads to.
  if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::vector<std::wstring> Names;
    // Names are gathered before anything is removed, so no search stays open while entries are
    // deleted.
    EachEntry(Path, [&](const std::wstring& Name, DWORD) { Names.push_back(Name); });
    for (const std::wstring& Name : Names) RemoveTree(Path + L"\\" + Name);
  }
  ::RemoveDirectoryW(Long(Path).c_str());
}

std::wstring NewTemporaryFolder() {
  wchar_t Temporary[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, Temporary);
  // Long names: the path a program reports for itself is in the spelling it
  // was started by, on Windows, and the temporary folder may be given short.
  std::wstring Folder(32768, L'\0');
  // GetLongPathNameW returns 0 on failure, which leaves the string empty for the fallback below.
  Folder.resize(::GetLongPathNameW(Temporary, Folder.data(), static_cast<DWORD>(Folder.size())));
  if (Folder.empty()) Folder = Temporary;
  if (Folder.back() == L'\\') Folder.pop_back();
  Folder += L"\\updater-tests-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  // A new one: process ids come round again, and a killed test leaves its folder.
  for (unsigned Try = 0;; ++Try) {
    // For process 4120 it tries updater-tests-4120-0, then -1, and so on.
    const std::wstring Made = Folder + std::to_wstring(Try);
    if (::CreateDirectoryW(Made.c_str(), nullptr)) return Made;
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("cannot make a folder in " + Utf8(Temporary));
  }
}

}  // namespace updater::windows_testing
