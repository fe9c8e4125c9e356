// The user's Documents folder, where the updater finds user.ini, pointed at a
// folder of the test's own for a run and put back after: the per-user shell
// folder setting the system reads it from (Personal, under the Explorer's
// User Shell Folders, and its old copy under Shell Folders). Nothing of a
// real user's settings is touched: the setting is changed only once what it
// held is saved in a file, and only where the system then gives the test's
// folder; a run killed before it put the setting back has it put back by
// the next run, or by the test command's clean-up (PutBackDocuments).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace updater::windows_testing {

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

}  // namespace updater::windows_testing
