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
#include <string>
#include <vector>

#include "tests/windows/support/documents.h"
#include "tests/windows/support/files.h"

namespace updater::windows_testing {

using Folder = std::map<std::string, std::string>;

// A box as the test found it, and what the run had done by then.
struct Notice {
  std::string Caption;  // UTF-8
  std::string Text;
  std::string Buttons;  // "OK" for the one OK button of a notice, else each button's text
  Folder InstallThen;   // the install folder while it was shown, but for Updater.exe
  int StartedThen = 0;  // processes the run had started by then, beyond the first
};

// How a failed check shows a notice: its caption, text and buttons.
inline void PrintTo(const Notice& N, std::ostream* Out) {
  *Out << "box \"" << N.Text << "\" captioned \"" << N.Caption << "\" with " << N.Buttons;
}

// A program the run started, as it recorded itself (the fixture programs).
struct Started {
  std::string Exe;  // its own path, as the system gave it (UTF-8)
  std::string Cwd;  // its working folder
  bool operator==(const Started&) const = default;
};

inline void PrintTo(const Started& S, std::ostream* Out) {
  *Out << "started " << S.Exe << " in " << S.Cwd;
}

struct RunResult {
  DWORD ExitStatus = 255;  // of the program the test started
  bool TimedOut = false;   // ended after a minute, with all it started
  std::vector<Notice> Notices;
  std::vector<Started> Programs;  // every program the run started, all ended now
};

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
  void MoveTo(const std::wstring& Elsewhere, const std::wstring& Mine);

  std::wstring Root;       // the test's temporary folder
  std::wstring Install;    // with Chinese characters and a blank in its path
  std::wstring Records;    // where the fixture programs record their starts
  std::wstring Documents;  // the user's Documents for the test
  std::wstring Settings;   // its tolvimera folder
  std::string Fixture;     // the fixture program's bytes

 private:
  std::unique_ptr<DocumentsPointedAt> Pointed;
};

// Notices compare by what a user reads: caption, text and buttons.
inline bool operator==(const Notice& A, const Notice& B) {
  return A.Caption == B.Caption && A.Text == B.Text && A.Buttons == B.Buttons;
}

// The test program's own folder, where the programs it runs were built.
std::wstring BuiltProgram(const std::wstring& Name);

}  // namespace updater::windows_testing
