#include "tests/windows/support/documents.h"

#include <shlobj.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "tests/windows/support/files.h"

namespace updater::windows_testing {
namespace {

constexpr const wchar_t* Keys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
constexpr const wchar_t* Value = L"Personal";

// One value as it was: its type and bytes, or absent.
struct Saved {
  bool Present = false;
  DWORD Type = 0;
  std::string Bytes;
};

Saved Read(const wchar_t* Key) {
  Saved Out;
  HKEY Handle;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_QUERY_VALUE, &Handle) != ERROR_SUCCESS)
    return Out;
  DWORD Size = 0;
  if (::RegQueryValueExW(Handle, Value, nullptr, &Out.Type, nullptr, &Size) == ERROR_SUCCESS) {
    Out.Bytes.resize(Size);
    Out.Present =
        ::RegQueryValueExW(Handle, Value, nullptr, &Out.Type,
                           reinterpret_cast<BYTE*>(Out.Bytes.data()), &Size) == ERROR_SUCCESS;
    Out.Bytes.resize(Size);
  }
  ::RegCloseKey(Handle);
  return Out;
}

bool Write(const wchar_t* Key, const Saved& S) {
  HKEY Handle;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &Handle,
                        nullptr) != ERROR_SUCCESS)
    return false;
  const LSTATUS Status = S.Present ? ::RegSetValueExW(Handle, Value, 0, S.Type,
                                                      reinterpret_cast<const BYTE*>(S.Bytes.data()),
                                                      static_cast<DWORD>(S.Bytes.size()))
                                   : ::RegDeleteValueW(Handle, Value);
  ::RegCloseKey(Handle);
  return Status == ERROR_SUCCESS || (!S.Present && Status == ERROR_FILE_NOT_FOUND);
}

// Where the setting as it was is kept while it is pointed away: in the
// user's own local folder (under Wine, the prefix's), so that whichever
// build's tests run next find it.
std::wstring SavedFile() {
  wchar_t Folder[MAX_PATH] = {};
  const DWORD Length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", Folder, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) ::GetTempPathW(MAX_PATH, Folder);
  std::wstring Path = Folder;
  if (!Path.empty() && Path.back() != L'\\') Path += L'\\';
  return Path + L"updater-tests-documents.saved";
}

// One line a value: present or absent, its type, its bytes in hex.
std::string Encode(const Saved (&Values)[2]) {
  std::string Out;
  for (const Saved& S : Values) {
    Out += S.Present ? "present " + std::to_string(S.Type) + " " : "absent 0 ";
    char Hex[3];
    for (unsigned char C : S.Bytes) {
      std::snprintf(Hex, sizeof Hex, "%02x", C);
      Out += Hex;
    }
    Out += "\n";
  }
  return Out;
}

bool Decode(const std::string& Text, Saved (&Values)[2]) {
  std::istringstream Lines(Text);
  for (Saved& S : Values) {
    std::string Presence, Hex;
    if (!(Lines >> Presence >> S.Type)) return false;
    std::getline(Lines, Hex);
    if (!Hex.empty() && Hex.front() == ' ') Hex.erase(0, 1);
    S.Present = Presence == "present";
    S.Bytes.clear();
    for (size_t I = 0; I + 1 < Hex.size(); I += 2)
      S.Bytes += static_cast<char>(std::stoi(Hex.substr(I, 2), nullptr, 16));
  }
  return true;
}

bool Same(const std::wstring& A, const std::wstring& B) {
  return ::CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(),
                                static_cast<int>(B.size()), TRUE) == CSTR_EQUAL;
}

// Puts back what SavedFile holds, then removes it; false when that failed.
bool PutBackSaved(std::string& Told) {
  const std::wstring File = SavedFile();
  if (!Exists(File)) return true;
  Saved Values[2];
  if (!Decode(ReadFile(File), Values)) {
    Told = "the saved Documents setting in " + Utf8(File) + " cannot be read: put it back by hand";
    return false;
  }
  if (!Write(Keys[0], Values[0]) || !Write(Keys[1], Values[1])) {
    Told = "the Documents setting could not be put back from " + Utf8(File);
    return false;
  }
  ::DeleteFileW(File.c_str());
  Told = "the Documents setting a killed run had pointed away is put back";
  return true;
}

}  // namespace

std::wstring DocumentsFolderNow() {
  wchar_t Path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, Path)))
    return std::wstring();
  return Path;
}

DocumentsPointedAt::DocumentsPointedAt(const std::wstring& Wanted) {
  // One test program at a time changes the setting, whichever build it is of.
  OneAtATime = ::CreateMutexW(nullptr, FALSE, L"Local\\UpdaterWindowsTests.Documents");
  if (OneAtATime == nullptr || ::WaitForSingleObject(OneAtATime, 600'000) == WAIT_TIMEOUT) {
    Reason = "another test program kept the Documents setting for ten minutes";
    return;
  }
  std::string Told;
  if (!PutBackSaved(Told)) {
    Reason = Told;
    return;
  }
  const Saved Values[2] = {Read(Keys[0]), Read(Keys[1])};
  // A setting left pointing at a folder of ours with nothing saved is no
  // user's setting to save: it would never be put back right.
  if (DocumentsFolderNow().find(L"\\updater-tests-") != std::wstring::npos) {
    Reason = "the Documents folder points at a folder of these tests (" +
             Utf8(DocumentsFolderNow()) +
             ") and nothing says where it pointed before: put the setting back by hand";
    return;
  }
  const std::wstring File = SavedFile();
  try {
    WriteFile(File + L".new", Encode(Values));
  } catch (const std::exception&) {
    Reason = "the Documents setting cannot be saved in " + Utf8(File) + ", so it is not changed";
    return;
  }
  if (!::MoveFileExW((File + L".new").c_str(), File.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Reason = "the Documents setting cannot be saved in " + Utf8(File) + ", so it is not changed";
    return;
  }
  Changed = true;
  const std::string Bytes(reinterpret_cast<const char*>(Wanted.c_str()),
                          (Wanted.size() + 1) * sizeof(wchar_t));
  const bool Set =
      Write(Keys[0], {true, REG_EXPAND_SZ, Bytes}) && Write(Keys[1], {true, REG_SZ, Bytes});
  if (!Set || !Same(DocumentsFolderNow(), Wanted)) {
    Reason = "the Documents folder could not be pointed at " + Utf8(Wanted) +
             " (the system gives " + Utf8(DocumentsFolderNow()) +
             "; a policy may redirect it): these tests would write the user's own settings";
  }
}

DocumentsPointedAt::~DocumentsPointedAt() {
  if (Changed) {
    std::string Told;
    if (!PutBackSaved(Told)) std::fprintf(stderr, "%s\n", Told.c_str());
  }
  if (OneAtATime != nullptr) {
    ::ReleaseMutex(OneAtATime);
    ::CloseHandle(OneAtATime);
  }
}

std::string PutBackDocuments() {
  HANDLE OneAtATime = ::CreateMutexW(nullptr, FALSE, L"Local\\UpdaterWindowsTests.Documents");
  ::WaitForSingleObject(OneAtATime, 600'000);
  std::string Told = "the Documents setting is as it was";
  const bool Ok = PutBackSaved(Told);
  ::ReleaseMutex(OneAtATime);
  ::CloseHandle(OneAtATime);
  if (!Ok) throw std::runtime_error(Told);
  return Told;
}

}  // namespace updater::windows_testing
