/*
 * Helpers for the tests on Windows and under Wine. They make symbolic links and junctions, hold a
 * file open, keep a program suspended, and change a path's access list for a test's scope. Under
 * Wine, several helpers turn to Unix tools through Wine's own exports, getting Unix paths and
 * running ln, test and rm. AccessRules reads a path's list when made and puts it back when
 * destroyed if a change was made; its factories return it with a non-empty Reason when reading or
 * setting failed. WhyEveryNeedMustBeMet turns unmet needs into failures when an environment
 * variable asks for that.
 */
#include "tests/windows/support/system.h"

#include <aclapi.h>
#include <sddl.h>

#include <winioctl.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/windows/support/files.h"

namespace updater::windows_testing {

// Wine's ntdll exports wine_get_version and Windows' does not, so its presence tells the two
// apart.
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

namespace {

// The Unix path Wine gives a Windows path.
std::string UnixPath(const std::wstring& Path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  // The export is looked up by name at run time, so the code also loads on Windows, where it
  // throws instead.
  const auto Convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (Convert == nullptr) throw std::runtime_error("Wine gives no Unix file names");
  char* Unix = Convert(Path.c_str());
  if (Unix == nullptr) throw std::runtime_error("no Unix file name for " + Utf8(Path));
  // The string comes from the process heap and is copied before being freed there.
  std::string Out = Unix;
  ::HeapFree(::GetProcessHeap(), 0, Unix);
  return Out;
}

// Runs a Unix program under Wine (through Wine's own way to start one) and
// gives its exit status.
int RunUnix(std::vector<std::string> Arguments) {
  using Spawn = LONG(CDECL*)(char* const*, int);
  const auto Start = reinterpret_cast<Spawn>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
  if (Start == nullptr) throw std::runtime_error("Wine starts no Unix programs");
  std::vector<char*> Argv;
  for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  return static_cast<int>(Start(Argv.data(), 1));  // waits, and gives its exit status
}

// The Unix path of Path, whose folder exists: Wine names no file that is missing.
std::string UnixPathOf(const std::wstring& Path) {
  // Only the folder is converted and the last name appended, so Path may name a link not made yet.
  const size_t Slash = Path.rfind(L'\\');
  return UnixPath(Path.substr(0, Slash)) + "/" + Utf8(Path.substr(Slash + 1));
}

}  // namespace

// Unset or empty gives false, and so do 0 and false. A value too long for 64 bytes makes the call
// report a length of at least 64, and it counts as set.
bool IsSet(const char* Name) {
  char Value[64] = {};
  const DWORD Length = ::GetEnvironmentVariableA(Name, Value, sizeof Value);
  if (Length == 0) return false;
  const std::string Is = Length < sizeof Value ? Value : "long";
  return Is != "0" && Is != "false";
}

bool InTheBuildsOwnWinePrefix() {
  std::wstring Prefix(32768, L'\0');
  Prefix.resize(
      ::GetEnvironmentVariableW(L"WINEPREFIX", Prefix.data(), static_cast<DWORD>(Prefix.size())));
  std::wstring Own(32768, L'\0');
  Own.resize(::GetModuleFileNameW(nullptr, Own.data(), static_cast<DWORD>(Own.size())));
  // <build>\tests\windows_tests.exe, and the prefix <build>/wine/prefix.
  Own = Own.substr(0, Own.rfind(L'\\'));
  Own = Own.substr(0, Own.rfind(L'\\'));
  try {
    return !Prefix.empty() && UnixPath(Own) + "/wine/prefix" == Utf8(Prefix);
  } catch (const std::exception&) {
    return false;
  }
}

std::string WhyEveryNeedMustBeMet() {
  // The test's own variable is checked first, then the usual CI variables; the first one set names
  // itself in the reason, and an empty result lets the macro skip.
  for (const char* Name : {"UPDATER_TESTS_NO_SKIPS", "GITHUB_ACTIONS", "CI"}) {
    if (IsSet(Name))
      return std::string(Name) + " is set: a need the run must meet and does not fails the test";
  }
  return std::string();
}

// Returns an empty string on success, otherwise why it failed. Under Wine, ln -s links the Unix
// paths. On Windows the unprivileged flag is tried first and then no flag, for systems that refuse
// the flag.
std::string MakeFileLink(const std::wstring& Link, const std::wstring& Target) {
  if (UnderWine()) {
    if (RunUnix({"/bin/ln", "-s", UnixPathOf(Target), UnixPathOf(Link)}) != 0)
      return "ln -s could not make " + Utf8(Link);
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

// Makes an empty folder and sets mount point reparse data on it; when that fails, the folder is
// removed again so the path is left free.
std::string MakeFolderJunction(const std::wstring& Link, const std::wstring& Target) {
  if (UnderWine()) return MakeFileLink(Link, Target);
  if (!::CreateDirectoryW(Long(Link).c_str(), nullptr)) return "cannot make " + Utf8(Link);
  // A mount point's reparse data: the target as the system names it, then
  // as it is shown, each ending in a NUL.
  const std::wstring Named = L"\\??\\" + Target, Shown = Target;
  const size_t NamedBytes = Named.size() * sizeof(wchar_t);
  const size_t ShownBytes = Shown.size() * sizeof(wchar_t);
  struct Header {
    DWORD Tag;
    WORD DataLength, Reserved;
    WORD NamedOffset, NamedLength, ShownOffset, ShownLength;
  };
  // The vector starts zeroed, so both ending NULs are already in place.
  std::vector<char> Data(sizeof(Header) + NamedBytes + ShownBytes + 2 * sizeof(wchar_t), '\0');
  const Header Head = {IO_REPARSE_TAG_MOUNT_POINT,
                       static_cast<WORD>(Data.size() - 8),
                       0,
                       0,
                       static_cast<WORD>(NamedBytes),
                       static_cast<WORD>(NamedBytes + sizeof(wchar_t)),
                       static_cast<WORD>(ShownBytes)};
  std::memcpy(Data.data(), &Head, sizeof Head);
  std::memcpy(Data.data() + sizeof Head, Named.data(), NamedBytes);
  std::memcpy(Data.data() + sizeof Head + NamedBytes + sizeof(wchar_t), Shown.data(), ShownBytes);
  const HANDLE Folder =
      ::CreateFileW(Long(Link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD Returned = 0;
  const bool Made =
      Folder != INVALID_HANDLE_VALUE &&
      ::DeviceIoControl(Folder, FSCTL_SET_REPARSE_POINT, Data.data(),
                        static_cast<DWORD>(Data.size()), nullptr, 0, &Returned, nullptr);
  // The error is taken before CloseHandle can change it.
  const DWORD Error = ::GetLastError();
  if (Folder != INVALID_HANDLE_VALUE) ::CloseHandle(Folder);
  if (Made) return std::string();
  ::RemoveDirectoryW(Long(Link).c_str());
  return "the volume of " + Utf8(Link) + " takes no junction (error " + std::to_string(Error) + ")";
}

bool IsLink(const std::wstring& Path) {
  // Wine shows a Unix link as the file it leads to.
  if (UnderWine()) return RunUnix({"/usr/bin/test", "-L", UnixPathOf(Path)}) == 0;
  // On Windows any reparse point counts, junctions included; a missing path gives false.
  const DWORD Attributes = AttributesOf(Path);
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void RemoveAll(const std::wstring& Path) {
  // Under Wine, rm -rf then removes what is left at the Unix path, but only while the parent
  // folder exists, as UnixPathOf needs it.
  RemoveTree(Path);
  if (UnderWine() && Exists(Path.substr(0, Path.rfind(L'\\'))))
    RunUnix({"/bin/rm", "-rf", UnixPathOf(Path)});
}

// Opens an existing file with the given access and sharing and holds it until destruction; a
// failed open leaves INVALID_HANDLE_VALUE, which the destructor skips.
Holder::Holder(const std::wstring& Path, DWORD Access, DWORD Share)
    : Handle(::CreateFileW(Long(Path).c_str(), Access, Share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}

Holder::~Holder() {
  if (Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
}

std::string DescribeHold(DWORD Access, DWORD Share) {
  // Example: GENERIC_READ with FILE_SHARE_READ | FILE_SHARE_DELETE gives "read, sharing
  // read|delete"; with no share bits the text ends "sharing nothing".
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

// The process is made but never resumed, so it runs no code of its own; a failed start zeroes
// Process, and the destructor then does nothing.
RunningProgram::RunningProgram(const std::wstring& Path) {
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  std::wstring Line = L"\"" + Path + L"\"";
  if (!::CreateProcessW(Path.c_str(), Line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &Startup, &Process))
    Process = {};
}

RunningProgram::~RunningProgram() {
  // The process is ended and waited for before its handles close.
  if (Process.hProcess == nullptr) return;
  ::TerminateProcess(Process.hProcess, 0);
  ::WaitForSingleObject(Process.hProcess, INFINITE);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
}

bool LongPathsEnabled() {
  DWORD Enabled = 0, Size = sizeof Enabled;
  // True only when the value exists as a DWORD and equals 1.
  return ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                        L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &Enabled,
                        &Size) == ERROR_SUCCESS &&
         Enabled == 1;
}

// Keeps the descriptor, the list that points into it, and whether the list was protected from
// inheritance, so the destructor can put them back. A failure to read leaves Reason set.
AccessRules::AccessRules(const std::wstring& Where) : Path(Where) {
  SECURITY_DESCRIPTOR_CONTROL Control = 0;
  DWORD Revision = 0;
  if (::GetNamedSecurityInfoW(Long(Path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &BeforeList, nullptr, &Before) != ERROR_SUCCESS ||
      !::GetSecurityDescriptorControl(Before, &Control, &Revision)) {
    Reason = "the access rules of " + Utf8(Path) + " cannot be read";
    return;
  }
  BeforeProtected = (Control & SE_DACL_PROTECTED) != 0;
}

// The source gives up the descriptor and Changed, so only the new object restores the list and
// frees the descriptor.
AccessRules::AccessRules(AccessRules&& Other) noexcept
    : Path(std::move(Other.Path)),
      Before(Other.Before),
      BeforeList(Other.BeforeList),
      BeforeProtected(Other.BeforeProtected),
      Changed(Other.Changed),
      Reason(std::move(Other.Reason)) {
  Other.Before = nullptr;
  Other.Changed = false;
}

AccessRules::~AccessRules() {
  // Restores the saved list with its old protection only after a change; the descriptor holding
  // that list is freed after.
  if (Changed)
    ::SetNamedSecurityInfoW(
        Path.data(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | (BeforeProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION),
        nullptr, nullptr, BeforeList, nullptr);
  if (Before != nullptr) ::LocalFree(Before);
}

namespace {

// This process's user, as a security identifier in its string form.
std::wstring OwnUser() {
  HANDLE Token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &Token)) return std::wstring();
  std::vector<char> Buffer(1024);
  DWORD Size = 0;
  std::wstring Out;
  if (::GetTokenInformation(Token, TokenUser, Buffer.data(), static_cast<DWORD>(Buffer.size()),
                            &Size)) {
    wchar_t* Text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(Buffer.data())->User.Sid, &Text)) {
      Out = Text;
      ::LocalFree(Text);
    }
  }
  ::CloseHandle(Token);
  return Out;
}

// Sets the list the descriptor Sddl gives on Path, inheritable entries
// passed on to what it holds.
bool SetList(const std::wstring& Path, const std::wstring& Sddl) {
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  // Converts the SDDL text to a descriptor, then sets its list on Path with the descriptor's
  // protection; the descriptor is freed on every path past the conversion.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Sddl.c_str(), SDDL_REVISION_1,
                                                              &Descriptor, nullptr))
    return false;
  BOOL Present = FALSE, Defaulted = FALSE;
  PACL List = nullptr;
  SECURITY_DESCRIPTOR_CONTROL Control = 0;
  DWORD Revision = 0;
  bool Set = ::GetSecurityDescriptorDacl(Descriptor, &Present, &List, &Defaulted) &&
             ::GetSecurityDescriptorControl(Descriptor, &Control, &Revision);
  std::wstring Name = Long(Path);
  Set = Set && ::SetNamedSecurityInfoW(
                   Name.data(), SE_FILE_OBJECT,
                   DACL_SECURITY_INFORMATION |
                       ((Control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION),
                   nullptr, nullptr, List, nullptr) == ERROR_SUCCESS;
  ::LocalFree(Descriptor);
  return Set;
}

}  // namespace

// Starts from the present rules so the destructor can undo them, using the process's own user when
// Who is empty. The new entry applies to Path alone, not to what it holds.
AccessRules AccessRules::WithEntry(const std::wstring& Path, const std::wstring& Who, DWORD Rights,
                                   bool Denied) {
  AccessRules Rules(Path);
  if (!Rules.Reason.empty()) return Rules;
  // A denial first, then what the list allowed, inherited entries kept; a
  // grant after the list's own denials.
  EXPLICIT_ACCESSW Entry = {};
  const std::wstring User = Who.empty() ? OwnUser() : Who;
  PSID Sid = nullptr;
  if (User.empty() || !::ConvertStringSidToSidW(User.c_str(), &Sid)) {
    Rules.Reason = "this process's user is not known";
    return Rules;
  }
  Entry.grfAccessPermissions = Rights;
  Entry.grfAccessMode = Denied ? DENY_ACCESS : GRANT_ACCESS;
  Entry.grfInheritance = NO_INHERITANCE;
  Entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  Entry.Trustee.ptstrName = static_cast<LPWSTR>(Sid);
  PACL List = nullptr;
  std::wstring Name = Long(Path);
  // Changed is true only when the merged list was both built and set on Path.
  Rules.Changed = ::SetEntriesInAclW(1, &Entry, Rules.BeforeList, &List) == ERROR_SUCCESS &&
                  ::SetNamedSecurityInfoW(Name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, List, nullptr) == ERROR_SUCCESS;
  if (List != nullptr) ::LocalFree(List);
  ::LocalFree(Sid);
  if (!Rules.Changed) Rules.Reason = "the access rules of " + Utf8(Path) + " cannot be set";
  return Rules;
}

AccessRules AccessRules::Deny(const std::wstring& Path, DWORD Rights) {
  // A denial for this process's own user.
  return WithEntry(Path, std::wstring(), Rights, true);
}

AccessRules AccessRules::Grant(const std::wstring& Path, const std::wstring& Sid, DWORD Rights,
                               bool Protect) {
  // Unprotected, the grant is merged into the present list. Protected, the list is replaced by one
  // that blocks inheritance and holds full access for the own user and Rights for Sid, neither
  // passed on.
  if (!Protect) return WithEntry(Path, Sid, Rights, false);
  AccessRules Rules(Path);
  if (!Rules.Reason.empty()) return Rules;
  const std::wstring User = OwnUser();
  // Sixteen characters hold 0x, up to eight hex digits and the NUL.
  wchar_t Mask[16];
  ::wsprintfW(Mask, L"0x%lx", Rights);
  Rules.Changed = !User.empty() && SetList(Path, L"D:P(A;;FA;;;" + User + L")(A;;" +
                                                     std::wstring(Mask) + L";;;" + Sid + L")");
  if (!Rules.Changed) Rules.Reason = "the access rules of " + Utf8(Path) + " cannot be set";
  return Rules;
}

// The owner and the list in SDDL form, or an empty string when either step fails.
std::string OwnerAndRules(const std::wstring& Path) {
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  constexpr SECURITY_INFORMATION What = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (::GetNamedSecurityInfoW(Long(Path).c_str(), SE_FILE_OBJECT, What, nullptr, nullptr, nullptr,
                              nullptr, &Descriptor) != ERROR_SUCCESS)
    return std::string();
  wchar_t* Text = nullptr;
  std::string Out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(Descriptor, SDDL_REVISION_1, What,
                                                             &Text, nullptr)) {
    Out = Utf8(Text);
    ::LocalFree(Text);
  }
  ::LocalFree(Descriptor);
  return Out;
}

AccessRules AccessRules::AdministratorsOnly(const std::wstring& Path) {
  AccessRules Rules(Path);
  if (!Rules.Reason.empty()) return Rules;
  // With the own user unknown, nothing is set and Reason tells so.
  const std::wstring User = OwnUser();
  // Protected: administrators and the system all rights, the user reading
  // and running, each passed on to what the folder holds.
  Rules.Changed =
      !User.empty() &&
      SetList(Path, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;" + User + L")");
  if (!Rules.Changed) Rules.Reason = "the access rules of " + Utf8(Path) + " cannot be set";
  return Rules;
}

// Builds a restricted copy of this process's token. In it Administrators serves only for denial
// and every privilege but change notify is dropped, so a program started with it runs unelevated.
// Returns null when any step fails.
HANDLE TokenWithoutElevation() {
  HANDLE Own = nullptr, Filtered = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY, &Own))
    return nullptr;
  PSID Administrators = nullptr;
  SID_IDENTIFIER_AUTHORITY Nt = SECURITY_NT_AUTHORITY;
  if (::AllocateAndInitializeSid(&Nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &Administrators)) {
    SID_AND_ATTRIBUTES ForDenyingOnly = {Administrators, 0};
    if (!::CreateRestrictedToken(Own, DISABLE_MAX_PRIVILEGE, 1, &ForDenyingOnly, 0, nullptr, 0,
                                 nullptr, &Filtered))
      Filtered = nullptr;
    ::FreeSid(Administrators);
  }
  ::CloseHandle(Own);
  return Filtered;
}

}  // namespace updater::windows_testing
