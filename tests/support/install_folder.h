// A fresh install folder laid out for a step's test, in a real temporary folder.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>

#include "tests/support/files.h"

namespace updater::testing {

// Lays out Files in a fresh install folder; "<folder>" makes a folder.
class InstallFolder {
 public:
  explicit InstallFolder(const Folder& Files) {
    for (const auto& [Name, Content] : Files) {
      if (Content == "<folder>") {
        ::mkdir((Dir / Name).c_str(), 0755);
      } else {
        WriteFile(Dir / Name, Content);
      }
    }
  }
  // The install folder as the steps take it, with its trailing delimiter.
  std::string ExePath() const { return Dir.Path() + "/"; }
  Folder Now() const { return Snapshot(Dir.Path()); }
  std::string operator/(const std::string& Name) const { return Dir / Name; }

 private:
  TempDir Dir;
};

}  // namespace updater::testing
