// The user's Documents folder, where the updater finds user.ini, pointed at a
// folder of the test's own for a run and put back after: the per-user shell
// folder setting the system reads it from (Personal, under the Explorer's
// User Shell Folders, and its old copy under Shell Folders).
//
// This changes where every program of the user saves to "Documents" for the
// time of a test, so it is done only with consent: on a hosted runner (CI or
// GITHUB_ACTIONS set), under Wine in the build's own prefix (no user's
// setting there), or where the maintainer says so
// (UPDATER_TESTS_MAY_REDIRECT_DOCUMENTS=1). Nothing of a real user's
// settings is lost: the setting is changed only once what it held is saved
// in a file (and in a .reg file that a RunOnce entry imports at the next
// log-on), and only where the system then gives the test's folder; a run
// ended by Ctrl+C or by closing its console puts it back on its way out; a
// run killed outright has it put back by the next run, by the test
// command's clean-up (PutBackDocuments), or at the next log-on. A value
// someone else changed meanwhile is left as they set it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace updater::windows_testing {

// The environment variable that gives consent outside a runner.
inline constexpr const char* DocumentsConsent = "UPDATER_TESTS_MAY_REDIRECT_DOCUMENTS";

// Empty where this run may point the user's Documents away; else why not,
// and how to give consent.
std::string WhyDocumentsStayPut();

class DocumentsPointedAt {
 public:
  explicit DocumentsPointedAt(const std::wstring& Wanted);
  ~DocumentsPointedAt();
  DocumentsPointedAt(const DocumentsPointedAt&) = delete;
  DocumentsPointedAt& operator=(const DocumentsPointedAt&) = delete;

  // Why the setting could not be pointed away (and is as it was); empty
  // when it points at the folder.
  const std::string& Refused() const { return Reason; }

 private:
  HANDLE OneAtATime = nullptr;
  bool Changed = false;
  std::string Reason;
};

// The folder the system gives as the user's Documents now; empty when it gives none.
std::wstring DocumentsFolderNow();

// Puts back a setting that a run killed while it was pointed away left
// behind, from the file that run saved it in. What it did, for the log.
std::string PutBackDocuments();

// Has Ctrl+C, Ctrl+Break, closing the console, logging off and shutting
// down put the setting back first, where this process has it pointed away.
void PutBackOnConsoleEvents();

// How long a test program waits for another one (of this user, in any
// session) to give the setting back: less than ctest's time limit of a
// test, so that the wait ends in a reason rather than a kill.
inline constexpr DWORD DocumentsWaitMilliseconds = 120'000;

// The files the setting as it was is kept in while it is pointed away, and
// the RunOnce entry that imports the second at the next log-on.
std::wstring DocumentsSavedFile();
std::wstring DocumentsRegFile();
inline constexpr const wchar_t* DocumentsRunOnceKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr const wchar_t* DocumentsRunOnceValue = L"UpdaterTestsPutBackDocuments";

}  // namespace updater::windows_testing
