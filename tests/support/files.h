// Real temporary folders and whole-file reads and writes for tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace updater::testing {

// What a folder holds, by name: a file's bytes, or "<folder>" for a folder.
// (A type of its own rather than an alias: the helpers here name their
// folder parameters Folder, which an alias in this namespace would shadow.)
struct Folder : std::map<std::string, std::string> {
  using map::map;
  Folder() = default;
  Folder(std::map<std::string, std::string> Entries) : map(std::move(Entries)) {}
};

// A fresh folder under Base (by default the system's temporary folder),
// removed with all it holds when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& Base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, without a trailing slash.
  const std::string& Path() const { return Root; }
  // Path/Name.
  std::string operator/(const std::string& Name) const { return Root + "/" + Name; }

 private:
  std::string Root;
};

void WriteFile(const std::string& Path, const std::string& Content);
// The file's bytes; throws when it cannot be read.
std::string ReadFile(const std::string& Path);
bool IsFile(const std::string& Path);
// The permission bits of the file at Path (links followed); 0 when it cannot be examined.
unsigned ModeOf(const std::string& Path);
bool Exists(const std::string& Path);
// The names in Folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& Folder);

// Every entry of the folder at Path.
Folder Snapshot(const std::string& Path);

}  // namespace updater::testing
