#include "tests/windows/support/system.h"

#include <stdexcept>

#include "tests/windows/support/files.h"

namespace updater::windows_testing {

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

namespace {

// The Unix path Wine gives a Windows path.
std::string UnixPath(const std::wstring& Path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto Convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (Convert == nullptr) throw std::runtime_error("Wine gives no Unix file names");
  char* Unix = Convert(Path.c_str());
  if (Unix == nullptr) throw std::runtime_error("no Unix file name for " + Utf8(Path));
  std::string Out = Unix;
  ::HeapFree(::GetProcessHeap(), 0, Unix);
  return Out;
}

// Runs a Unix command line under Wine (it starts a program that is no
// Windows program as a Unix one) and gives its exit status.
DWORD RunUnix(const std::wstring& CommandLine) {
  std::wstring Line = CommandLine;
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process = {};
  if (!::CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &Startup, &Process))
    return 255;
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = 255;
  ::GetExitCodeProcess(Process.hProcess, &Status);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  return Status;
}

// Quoted for the Unix shell.
std::wstring Quoted(const std::string& Text) {
  std::wstring Out = L"'";
  for (const wchar_t C : Wide(Text))
    Out += C == L'\'' ? std::wstring(L"'\\''") : std::wstring(1, C);
  return Out + L"'";
}

}  // namespace

std::string MakeFileLink(const std::wstring& Link, const std::wstring& Target) {
  if (UnderWine()) {
    // The parent is converted, not the link: Wine names no file that is missing.
    const size_t Slash = Link.rfind(L'\\');
    const std::string At = UnixPath(Link.substr(0, Slash)) + "/" + Utf8(Link.substr(Slash + 1));
    const size_t TargetSlash = Target.rfind(L'\\');
    const std::string To =
        UnixPath(Target.substr(0, TargetSlash)) + "/" + Utf8(Target.substr(TargetSlash + 1));
    if (RunUnix(L"/bin/ln -s " + Quoted(To) + L" " + Quoted(At)) != 0)
      return "ln -s could not make " + At;
    return std::string();
  }
  // Without the right to make links, Windows 10 and later still let a user
  // in developer mode make them.
  constexpr DWORD Unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (::CreateSymbolicLinkW(Long(Link).c_str(), Long(Target).c_str(), Unprivileged) ||
      ::CreateSymbolicLinkW(Long(Link).c_str(), Long(Target).c_str(), 0))
    return std::string();
  return "this user may not make symbolic links (error " + std::to_string(::GetLastError()) +
         "): it needs the right to, or developer mode";
}

bool IsLink(const std::wstring& Path) {
  if (UnderWine()) {
    // Wine shows a Unix link as the file it leads to.
    const size_t Slash = Path.rfind(L'\\');
    const std::string At = UnixPath(Path.substr(0, Slash)) + "/" + Utf8(Path.substr(Slash + 1));
    return RunUnix(L"/usr/bin/test -L " + Quoted(At)) == 0;
  }
  const DWORD Attributes = AttributesOf(Path);
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Holder::Holder(const std::wstring& Path, DWORD Access, DWORD Share)
    : Handle(::CreateFileW(Long(Path).c_str(), Access, Share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}

Holder::~Holder() {
  if (Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
}

std::string DescribeHold(DWORD Access, DWORD Share) {
  std::string Out = Access == GENERIC_READ ? "read" : Access == GENERIC_WRITE ? "write" : "access";
  Out += ", sharing ";
  std::string Shared;
  for (const auto& [Bit, Name] : {std::pair{FILE_SHARE_READ, "read"},
                                  {FILE_SHARE_WRITE, "write"},
                                  {FILE_SHARE_DELETE, "delete"}}) {
    if ((Share & Bit) == 0) continue;
    if (!Shared.empty()) Shared += '|';
    Shared += Name;
  }
  return Out + (Shared.empty() ? "nothing" : Shared);
}

RunningProgram::RunningProgram(const std::wstring& Path) {
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  std::wstring Line = L"\"" + Path + L"\"";
  if (!::CreateProcessW(Long(Path).c_str(), Line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &Startup, &Process))
    Process = {};
}

RunningProgram::~RunningProgram() {
  if (Process.hProcess == nullptr) return;
  ::TerminateProcess(Process.hProcess, 0);
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
}

bool LongPathsEnabled() {
  DWORD Enabled = 0, Size = sizeof Enabled;
  return ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                        L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &Enabled,
                        &Size) == ERROR_SUCCESS &&
         Enabled == 1;
}

}  // namespace updater::windows_testing
