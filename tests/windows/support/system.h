// What the Windows tests need of the system beyond files: whether they run
// under Wine, links, files held open by another program, a program running.
#pragma once

#include <windows.h>

#include <string>

namespace updater::windows_testing {

// Whether this is Wine rather than Windows (Wine's ntdll says its version).
bool UnderWine();

// Whether the environment variable Name is set to something other than
// "0" or "false" (read from the process's environment as the system keeps it).
bool IsSet(const char* Name);

// Under Wine, whether the prefix is the build's own (the one
// tests/windows/wine_run.sh makes beside the test program's folder): no
// user's files or settings live there.
bool InTheBuildsOwnWinePrefix();

// Why this run must meet every need the tests have of the machine (the
// Documents setting, symbolic links, long paths), so that a need not met
// fails the test rather than skipping it: a hosted runner (CI or
// GITHUB_ACTIONS set), or the maintainer asking (UPDATER_TESTS_NO_SKIPS=1;
// ctest sets it under Wine, whose prefix the build makes to meet them all).
// Empty where a need not met is a skip.
std::string WhyEveryNeedMustBeMet();

// Makes a symbolic link at Link to the file Target (which may not exist); an
// empty answer when it was made, else why not. Under Wine, whose
// CreateSymbolicLinkW makes nothing, the link is made in the Unix file system.
std::string MakeFileLink(const std::wstring& Link, const std::wstring& Target);

// Makes a junction at Link to the folder Target; an empty answer when it was
// made, else why not. Wine makes no junctions (FSCTL_SET_REPARSE_POINT is
// not supported there): a Unix symbolic link to the folder stands in, which
// Wine shows as the folder.
std::string MakeFolderJunction(const std::wstring& Link, const std::wstring& Target);

// Whether Path is a symbolic link itself, wherever it leads.
bool IsLink(const std::wstring& Path);

// Removes Path and all below it, links that lead nowhere too (which Wine
// shows as no file: removed there through the Unix file system).
void RemoveAll(const std::wstring& Path);

// A file held open by another program: opened before the run with Access and
// Share, closed after it.
class Holder {
 public:
  Holder(const std::wstring& Path, DWORD Access, DWORD Share);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool Holds() const { return Handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE Handle;
};

// "read", "write, sharing read|delete", … for a test's trace.
std::string DescribeHold(DWORD Access, DWORD Share);

// A program running from Path (started suspended: its file is the running
// image all along, and it does nothing), ended with the object.
class RunningProgram {
 public:
  explicit RunningProgram(const std::wstring& Path);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  bool Runs() const { return Process.hProcess != nullptr; }

 private:
  PROCESS_INFORMATION Process = {};
};

// The system's own setting that lets programs use paths past MAX_PATH
// (Windows 10 and later, with the program's manifest asking for it).
bool LongPathsEnabled();

// Who may do what to a file or folder, set before the run and put back as it
// was after it (its owner, the test, may always do that).
class AccessRules {
 public:
  // Denies this user Rights on Path, before anything the list allows.
  static AccessRules Deny(const std::wstring& Path, DWORD Rights);
  // Path as a folder of programs that administrators installed is (Program
  // Files): administrators and the system may change it and what it holds,
  // this user may only read and run it. Nothing is inherited from above.
  static AccessRules AdministratorsOnly(const std::wstring& Path);
  // Grants Sid (in its string form) Rights on Path, beside what the list
  // holds; with Protect, the list becomes the user's all rights and that
  // grant only, and inherits nothing.
  static AccessRules Grant(const std::wstring& Path, const std::wstring& Sid, DWORD Rights,
                           bool Protect);
  ~AccessRules();
  AccessRules(AccessRules&& Other) noexcept;
  AccessRules(const AccessRules&) = delete;
  AccessRules& operator=(const AccessRules&) = delete;
  AccessRules& operator=(AccessRules&&) = delete;
  // Empty when the rules are set, else why not.
  const std::string& Refused() const { return Reason; }

 private:
  explicit AccessRules(const std::wstring& Path);
  // Adds an entry for Who (a SID's string form; empty: this process's user).
  static AccessRules WithEntry(const std::wstring& Path, const std::wstring& Who, DWORD Rights,
                               bool Denied);
  std::wstring Path;
  PSECURITY_DESCRIPTOR Before = nullptr;  // owns the list that was there
  PACL BeforeList = nullptr;
  bool BeforeProtected = false;
  bool Changed = false;
  std::string Reason;
};

// The owner and the access rules of Path, in the system's string form
// (SDDL); empty where they cannot be read.
std::string OwnerAndRules(const std::wstring& Path);

// This process's own token with the administrators' group for denying only,
// as an administrator's program runs without elevation under UAC (which the
// updater's manifest asks for: asInvoker); nullptr where it cannot be made.
HANDLE TokenWithoutElevation();

}  // namespace updater::windows_testing
