/*
 * Checks how the Documents folder is found on POSIX systems. DocumentsFromUserDirs is fed
 * user-dirs.dirs text directly, and PosixSystem::DocumentsFolder is run against HOME and
 * XDG_CONFIG_HOME, which ScopedEnv changes and then restores.
 */
#include "platform/system_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "tests/support/files.h"

namespace updater {
namespace {

using testing::ListFolder;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class SystemPosix : public ::testing::Test {
 protected:
  TempDir Dir;
  PosixSystem Sys{0, nullptr};
};

TEST_F(SystemPosix, DocumentsFromUserDirs) {
  struct Case {
    const char* Text;
    const char* Expected;
  };
  // Expected results: "$HOME" expands only as a whole word ("$HOMEWORK" yields empty), a trailing
  // slash is dropped, and the last matching line wins. Relative, unquoted or unterminated values,
  // or a longer key, all yield empty.
  for (const Case& C : std::vector<Case>{
           {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
           {"# XDG_DOCUMENTS_DIR=\"/no\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"", "/data/docs"},
           {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR = \"$HOME\"\n", "/home/u"},
           {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},
           {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
           {"XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", "/home/u/文档"},
           {"XDG_DOCUMENTS_DIR=\"relative\"\n", ""},
           {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", ""},
           {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", ""},
           {"XDG_DOCUMENTS_DIR=\"/unterminated\n", ""},
           {"XDG_DOCUMENTS_DIRX=\"/other\"\n", ""},
           {"", ""}}) {
    EXPECT_EQ(DocumentsFromUserDirs(C.Text, "/home/u"), C.Expected) << C.Text;
  }
}

// Sets environment variables for one test and puts them back after.
class ScopedEnv {
 public:
  void Set(const char* Name, const char* Value) {
    const char* Old = std::getenv(Name);
    Saved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    Value ? ::setenv(Name, Value, 1) : ::unsetenv(Name);
  }
  ~ScopedEnv() {
    // Restores in reverse order, so a name set twice (HOME below) ends with the value it had
    // before the first Set, not the one saved by the second.
    for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
      It->second ? ::setenv(It->first.c_str(), It->second->c_str(), 1)
                 : ::unsetenv(It->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(SystemPosix, DocumentsFolderFromTheEnvironment) {
  ScopedEnv Env;
  Env.Set("HOME", Dir.Path().c_str());
  Env.Set("XDG_CONFIG_HOME", nullptr);
  // With no user-dirs.dirs under HOME/.config and XDG_CONFIG_HOME unset, the expected fallback is
  // HOME/Documents.
  EXPECT_EQ(Sys.DocumentsFolder(), Dir / "Documents");

  ::mkdir((Dir / ".config").c_str(), 0755);
  WriteFile(Dir / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(Sys.DocumentsFolder(), Dir / "Docs");

  ::mkdir((Dir / "cfg").c_str(), 0755);
  WriteFile(Dir / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
  // XDG_CONFIG_HOME takes precedence over HOME/.config, so cfg's absolute path replaces Docs.
  Env.Set("XDG_CONFIG_HOME", (Dir / "cfg").c_str());
  EXPECT_EQ(Sys.DocumentsFolder(), "/srv/papers");

  // An empty or missing HOME yields empty, even though XDG_CONFIG_HOME still leads to a file
  // naming the absolute /srv/papers.
  Env.Set("HOME", "");
  EXPECT_EQ(Sys.DocumentsFolder(), "");
  Env.Set("HOME", nullptr);
  EXPECT_EQ(Sys.DocumentsFolder(), "");
}

}  // namespace
}  // namespace updater
