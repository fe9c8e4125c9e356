/*
 * Helpers the tests use to make, fill and read back scratch folders on the real file system.
 * TempDir makes a unique folder with mkdtemp and removes it, with everything inside, when
 * destroyed. WriteFile and ReadFile move exact bytes. Snapshot combines ListFolder, IsFile and
 * ReadFile into the name-to-content map that test cases compare against, with "<folder>" for
 * anything that is not a regular file.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace updater::testing {

// Permission bits of Path, following symlinks, with the file-type bits masked off. It returns 0
// when stat fails, which cannot be told apart from a real mode of 0.
unsigned ModeOf(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

TempDir::TempDir(const std::string& Base) {
  const char* System = std::getenv("TMPDIR");
  // Base wins when given, then a non-empty TMPDIR, then /tmp. mkdtemp replaces the six X's and
  // creates the folder with mode 0700.
  std::string Template = (!Base.empty()       ? Base
                          : System && *System ? System
                                              : "/tmp") +
                         "/updater-test-XXXXXX";
  if (::mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Root = Template;
}

TempDir::~TempDir() {
  std::error_code Ignored;
  // Tests leave read-only folders behind on purpose; open them up to clean.
  for (auto It = std::filesystem::recursive_directory_iterator(Root, Ignored);
       It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored)) {
    if (It->is_directory(Ignored) && !It->is_symlink(Ignored)) {
      std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, Ignored);
    }
  }
  // Root itself is not among the iterated entries, so it is opened up separately before
  // remove_all.
  std::filesystem::permissions(Root, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(Root, Ignored);
}

void WriteFile(const std::string& Path, const std::string& Content) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Content;
  // Checking after the flush makes a failed write throw, not just a failed open.
  if (!Out.flush()) throw std::runtime_error("cannot write " + Path);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  std::ostringstream Content;
  Content << In.rdbuf();
  return Content.str();
}

bool IsFile(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

bool Exists(const std::string& Path) {
  struct stat Info;
  // lstat, unlike IsFile's stat, counts a dangling symlink as existing.
  return ::lstat(Path.c_str(), &Info) == 0;
}

std::vector<std::string> ListFolder(const std::string& Folder) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    Names.push_back(Entry.path().filename().string());
  }
  // Sorted so results do not depend on the directory's iteration order.
  std::sort(Names.begin(), Names.end());
  return Names;
}

Folder Snapshot(const std::string& Path) {
  Folder Entries;
  for (const std::string& Name : ListFolder(Path)) {
    const std::string Entry = Path + "/" + Name;
    Entries[Name] = IsFile(Entry) ? ReadFile(Entry) : "<folder>";
  }
  return Entries;
}

}  // namespace updater::testing
