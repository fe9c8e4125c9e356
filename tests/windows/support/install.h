// The real Updater.exe in a temporary install folder, started as its
// programs start it (CreateProcessW), with the user's Documents pointed at a
// temporary folder for the test. The test answers the notices itself: it
// finds each box the run's processes show, reads its caption and text, and
// presses OK.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/windows/support/documents.h"
#include "tests/windows/support/files.h"
#include "tests/windows/support/system.h"

// A need of the test the machine does not meet (Reason says which, and
// why): a failure where the run must meet every need
// (WhyEveryNeedMustBeMet), else a skip. Ends the test or its SetUp.
#define UPDATER_NEED_NOT_MET(Reason)                                                   \
  do {                                                                                 \
    const std::string Need_ = (Reason);                                                \
    const std::string Must_ = ::updater::windows_testing::WhyEveryNeedMustBeMet();     \
    if (!Must_.empty()) GTEST_FAIL() << Need_ << " (" << Must_ << ")";                 \
    GTEST_SKIP() << Need_ << " (set UPDATER_TESTS_NO_SKIPS=1 to make this a failure)"; \
  } while (false)

namespace updater::windows_testing {

using Folder = std::map<std::string, std::string>;

// A box as the test found it, and what the run had done by then.
struct Notice {
  std::string Caption;  // UTF-8
  std::string Text;
  std::string Buttons;            // "OK" for the one OK button of a notice, else each button's text
  Folder InstallThen;             // the install folder while it was shown, but for Updater.exe
  std::set<DWORD> ProcessesThen;  // the ids of the run's processes started by then
};

// How a failed check shows a notice: its caption, text and buttons.
inline void PrintTo(const Notice& N, std::ostream* Out) {
  *Out << "box \"" << N.Text << "\" captioned \"" << N.Caption << "\" with " << N.Buttons;
}

// A program the run started, as it recorded itself (the fixture programs).
struct Started {
  std::string Exe;    // its own path, as the system gave it (UTF-8)
  std::string Cwd;    // its working folder
  DWORD Process = 0;  // its process id, where it ran (compared by no check)
  bool operator==(const Started& Other) const { return Exe == Other.Exe && Cwd == Other.Cwd; }
};

inline void PrintTo(const Started& S, std::ostream* Out) {
  *Out << "started " << S.Exe << " in " << S.Cwd;
}

struct RunResult {
  DWORD ExitStatus = 255;  // of the program the test started
  bool TimedOut = false;   // ended after a minute, with all it started
  std::vector<Notice> Notices;
  std::vector<Started> Programs;  // every program the run started, all ended now
  std::set<DWORD> Processes;      // the ids of every process of the run's job
};

// The programs of the run that had started by the time it showed N, as
// they recorded themselves: a process of the run's job by then (Wine may
// start processes of its own in the job, which record nothing).
std::vector<Started> StartedBefore(const Notice& N, const RunResult& R);

// The texts of the notices.
extern const std::string BrelwickRecovered;
extern const std::string DornRecovered;
extern const std::string BrelwickNotDeleted;
extern const std::string DornNotDeleted;

class InstallFolderTest : public ::testing::Test {
 protected:
  InstallFolderTest();
  ~InstallFolderTest() override;
  void SetUp() override;

  // A runnable program that tells its own copies apart by what follows it.
  std::string Program(const std::string& Tag) const;
  // How snapshots show a file: "<program Tag>" for a copy of Program(Tag).
  std::string Shown(const std::string& Bytes) const;
  void Put(const std::wstring& Name, const std::string& Content, const std::wstring& In = L"");

  // Starts Program (the updater beside its programs, unless named) with the
  // command line "<its quoted path><Tail>" in the folder From (the install
  // folder unless named), as the user of the token As (unless null), answers
  // every notice, and waits for the run and every program it started to end.
  RunResult Run(const std::wstring& Tail, const std::wstring& From = L"",
                const std::wstring& Program = L"", HANDLE As = nullptr);

  // What Where holds, programs shown by their tags.
  Folder Contents(const std::wstring& Where) const;
  // The install folder but for the updater.
  Folder InstallNow() const;
  // Empties the install folder but for the updater.
  void ClearInstall();
  std::string Ini() const { return ReadFile(Settings + L"\\user.ini"); }
  // The notice of a run that could not write user.ini.
  Notice SettingsError() const;
  Notice Told(const std::string& Text) const;
  // The record of a program started from the install folder, in it.
  Started FromInstall(const std::wstring& Exe) const;
  // Moves the install folder to Elsewhere (a new one), and the user's
  // Documents (the setting pointed anew) to Mine, with its settings folder.
  // The test ends where that could not be done (IsSkipped or HasFailure).
  void MoveTo(const std::wstring& Elsewhere, const std::wstring& Mine);

  // The run of brelwick gone on to its end, and nothing told: the install
  // folder as After, the key set, brelwick started from the install folder
  // (unless the system may not read it).
  void ExpectWentOn(const RunResult& R, const Folder& After, bool BrelwickStarted = true) const;
  // So, with the swap made: the new executable in place, the current one
  // its backup copy.
  void ExpectSwapped(const RunResult& R, bool NewOneStarted = true) const;
  // The run stopped by brelwick's deletion notice: the install folder as it
  // was Before, no user.ini written, nothing started.
  void ExpectStopped(const RunResult& R, const Folder& Before) const;

  std::wstring Root;       // the test's temporary folder
  std::wstring Install;    // with Chinese characters and a blank in its path
  std::wstring Records;    // where the fixture programs record their starts
  std::wstring Documents;  // the user's Documents for the test
  std::wstring Settings;   // its tolvimera folder
  std::string Fixture;     // the fixture program's bytes

 private:
  std::unique_ptr<DocumentsPointedAt> Pointed;
  std::vector<std::wstring> PointedAt;  // every folder the setting was pointed at
};

// Empties Root of all the test made, keeping what another program saved in
// a Documents folder the setting pointed at (all but its tolvimera folder,
// which is the updater's): the paths kept, for the log.
std::vector<std::wstring> RemoveWhatTheTestMade(const std::wstring& Root,
                                                const std::vector<std::wstring>& PointedAt);

// Notices compare by what a user reads: caption, text and buttons.
inline bool operator==(const Notice& A, const Notice& B) {
  return A.Caption == B.Caption && A.Text == B.Text && A.Buttons == B.Buttons;
}

// A program built beside the test program (Name relative to its folder),
// as a full path with no "." or ".." in it: a \\?\ path takes none.
std::wstring BuiltProgram(const std::wstring& Name);

}  // namespace updater::windows_testing
