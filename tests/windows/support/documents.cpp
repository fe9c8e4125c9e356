#include "tests/windows/support/documents.h"

#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tests/windows/support/files.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {
namespace {

constexpr const wchar_t* Keys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
constexpr const wchar_t* Value = L"Personal";

// Where this process has the setting pointed away, for the console handler.
std::atomic<bool> PointedAway{false};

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

// Whether a value is one these tests wrote: a folder of theirs.
bool Ours(const Saved& S) {
  if (!S.Present) return false;
  const std::wstring Text(reinterpret_cast<const wchar_t*>(S.Bytes.data()),
                          S.Bytes.size() / sizeof(wchar_t));
  return Text.find(L"\\updater-tests-") != std::wstring::npos;
}

// The user's own local folder (under Wine, the prefix's), so that whichever
// build's tests run next find what a run left there.
std::wstring LocalFolder() {
  wchar_t Folder[MAX_PATH] = {};
  const DWORD Length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", Folder, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) ::GetTempPathW(MAX_PATH, Folder);
  std::wstring Path = Folder;
  if (!Path.empty() && Path.back() != L'\\') Path += L'\\';
  return Path;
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

// The same values as a file for the system's own reg.exe to import, UTF-16
// with its byte-order mark, each value by its type and bytes.
std::string RegFileOf(const Saved (&Values)[2]) {
  std::wstring Text = L"Windows Registry Editor Version 5.00\r\n";
  for (int I = 0; I < 2; ++I) {
    Text += L"\r\n[HKEY_CURRENT_USER\\" + std::wstring(Keys[I]) + L"]\r\n\"" + Value + L"\"=";
    if (!Values[I].Present) {
      Text += L"-\r\n";
      continue;
    }
    Text += L"hex(" + std::to_wstring(Values[I].Type) + L"):";
    wchar_t Hex[4];
    for (size_t At = 0; At < Values[I].Bytes.size(); ++At) {
      std::swprintf(Hex, 4, L"%02x", static_cast<unsigned char>(Values[I].Bytes[At]));
      Text += (At == 0 ? L"" : L",") + std::wstring(Hex);
    }
    Text += L"\r\n";
  }
  std::string Out = "\xff\xfe";
  Out.append(reinterpret_cast<const char*>(Text.data()), Text.size() * sizeof(wchar_t));
  return Out;
}

bool Same(const std::wstring& A, const std::wstring& B) {
  return ::CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(),
                                static_cast<int>(B.size()), TRUE) == CSTR_EQUAL;
}

// The RunOnce entry that has the system import the .reg file at the next
// log-on: set before the setting is pointed away, removed once it is back.
bool SetRunOnce(bool On) {
  HKEY Handle;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, DocumentsRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &Handle, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS Status;
  if (On) {
    wchar_t System[MAX_PATH] = {};
    ::GetSystemDirectoryW(System, MAX_PATH);
    const std::wstring Command =
        L"\"" + std::wstring(System) + L"\\reg.exe\" import \"" + DocumentsRegFile() + L"\"";
    Status = ::RegSetValueExW(Handle, DocumentsRunOnceValue, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(Command.c_str()),
                              static_cast<DWORD>((Command.size() + 1) * sizeof(wchar_t)));
  } else {
    Status = ::RegDeleteValueW(Handle, DocumentsRunOnceValue);
    if (Status == ERROR_FILE_NOT_FOUND) Status = ERROR_SUCCESS;
  }
  ::RegCloseKey(Handle);
  return Status == ERROR_SUCCESS;
}

// Puts back what the saved file holds where the setting is still one these
// tests wrote (a value someone else set meanwhile is theirs, and stays),
// then removes the saved files and the RunOnce entry; false when that
// failed.
bool PutBackSaved(std::string& Told) {
  const std::wstring File = DocumentsSavedFile();
  if (!Exists(File)) {
    SetRunOnce(false);
    return true;
  }
  Saved Values[2];
  if (!Decode(ReadFile(File), Values)) {
    Told = "the saved Documents setting in " + Utf8(File) + " cannot be read: put it back by hand";
    return false;
  }
  std::string Left;
  for (int I = 0; I < 2; ++I) {
    const Saved Now = Read(Keys[I]);
    if (!Ours(Now)) {
      if (Now.Present != Values[I].Present || Now.Bytes != Values[I].Bytes)
        Left += " " + Utf8(Keys[I]);
      continue;
    }
    if (!Write(Keys[I], Values[I])) {
      Told = "the Documents setting could not be put back from " + Utf8(File);
      return false;
    }
  }
  ::DeleteFileW(File.c_str());
  ::DeleteFileW(DocumentsRegFile().c_str());
  SetRunOnce(false);
  PointedAway = false;
  Told = Left.empty() ? "the Documents setting a killed run had pointed away is put back"
                      : "the Documents setting was changed by someone else meanwhile and is left "
                        "as they set it:" +
                            Left;
  return true;
}

// The user this process runs as, as a SID string: the lock is the user's,
// across every session of theirs (they share one HKEY_CURRENT_USER).
std::wstring UserSid() {
  HANDLE Token = nullptr;
  std::wstring Out;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &Token)) return Out;
  DWORD Size = 0;
  ::GetTokenInformation(Token, TokenUser, nullptr, 0, &Size);
  std::string Buffer(Size, '\0');
  wchar_t* Text = nullptr;
  if (::GetTokenInformation(Token, TokenUser, Buffer.data(), Size, &Size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(Buffer.data())->User.Sid, &Text)) {
    Out = Text;
    ::LocalFree(Text);
  }
  ::CloseHandle(Token);
  return Out;
}

// The user's lock on the setting, taken; nullptr with Why set where it
// could not be had within the wait.
HANDLE TakeTheLock(std::string& Why) {
  const std::wstring Sid = UserSid();
  const std::wstring Name = L"Global\\UpdaterWindowsTests.Documents." + Sid;
  HANDLE Lock = Sid.empty() ? nullptr : ::CreateMutexW(nullptr, FALSE, Name.c_str());
  if (Lock == nullptr) {
    Why = "the lock on the Documents setting (" + Utf8(Name) + ") cannot be made (error " +
          std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  if (::WaitForSingleObject(Lock, DocumentsWaitMilliseconds) == WAIT_TIMEOUT) {
    ::CloseHandle(Lock);
    Why = "another test program of this user kept the Documents setting for " +
          std::to_string(DocumentsWaitMilliseconds / 1000) + " seconds";
    return nullptr;
  }
  return Lock;
}

void GiveBack(HANDLE Lock) {
  if (Lock == nullptr) return;
  ::ReleaseMutex(Lock);
  ::CloseHandle(Lock);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (PointedAway) {
    std::string Told;
    PutBackSaved(Told);
    std::fprintf(stderr, "stopped: %s\n", Told.c_str());
  }
  return FALSE;  // and the system ends the process as it would have
}

}  // namespace

std::wstring DocumentsSavedFile() { return LocalFolder() + L"updater-tests-documents.saved"; }
std::wstring DocumentsRegFile() { return LocalFolder() + L"updater-tests-documents.reg"; }

std::string WhyDocumentsStayPut() {
  if (IsSet("GITHUB_ACTIONS") || IsSet("CI") || IsSet(DocumentsConsent)) return std::string();
  if (UnderWine() && InTheBuildsOwnWinePrefix()) return std::string();
  return std::string(
             "these tests point this user's Documents folder at a temporary one for each run: "
             "whatever a program saves to Documents meanwhile goes there. Run them on the "
             "hosted runner, in Windows Sandbox or a virtual machine, or as a spare user; to "
             "run them here all the same, set ") +
         DocumentsConsent + "=1";
}

std::wstring DocumentsFolderNow() {
  wchar_t Path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, Path)))
    return std::wstring();
  return Path;
}

DocumentsPointedAt::DocumentsPointedAt(const std::wstring& Wanted) {
  Reason = WhyDocumentsStayPut();
  if (!Reason.empty()) return;
  // One test program at a time changes the setting, whichever build it is
  // of and in whichever session of the user.
  OneAtATime = TakeTheLock(Reason);
  if (OneAtATime == nullptr) return;
  std::string Told;
  if (!PutBackSaved(Told)) {
    Reason = Told;
    return;
  }
  const Saved Values[2] = {Read(Keys[0]), Read(Keys[1])};
  // A setting left pointing at a folder of ours with nothing saved is no
  // user's setting to save: it would never be put back right.
  if (Ours(Values[0]) || Ours(Values[1]) ||
      DocumentsFolderNow().find(L"\\updater-tests-") != std::wstring::npos) {
    Reason = "the Documents folder points at a folder of these tests (" +
             Utf8(DocumentsFolderNow()) +
             ") and nothing says where it pointed before: put the setting back by hand";
    return;
  }
  const std::wstring File = DocumentsSavedFile();
  try {
    WriteFile(DocumentsRegFile(), RegFileOf(Values));
    WriteFile(File + L".new", Encode(Values));
  } catch (const std::exception&) {
    Reason = "the Documents setting cannot be saved in " + Utf8(File) + ", so it is not changed";
    return;
  }
  if (!::MoveFileExW((File + L".new").c_str(), File.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
      !SetRunOnce(true)) {
    ::DeleteFileW(File.c_str());
    Reason = "the Documents setting cannot be saved in " + Utf8(File) + ", so it is not changed";
    return;
  }
  Changed = true;
  PointedAway = true;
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
    if (!PutBackSaved(Told) || Told.find("someone else") != std::string::npos)
      std::fprintf(stderr, "%s\n", Told.c_str());
  }
  GiveBack(OneAtATime);
}

std::string PutBackDocuments() {
  std::string Why;
  HANDLE OneAtATime = TakeTheLock(Why);
  if (OneAtATime == nullptr) throw std::runtime_error(Why);
  std::string Told = "the Documents setting is as it was";
  const bool Ok = PutBackSaved(Told);
  GiveBack(OneAtATime);
  if (!Ok) throw std::runtime_error(Told);
  return Told;
}

void PutBackOnConsoleEvents() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace updater::windows_testing
