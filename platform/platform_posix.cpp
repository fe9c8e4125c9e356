/*
 * Supplies the Platform services on POSIX systems: the executable's path from /proc/self/exe, the
 * arguments kept from main's argv, the Documents folder from the XDG user-dirs file, detached
 * program starts through posix_spawn, and notices as lines on standard error. Paths are the
 * system's bytes, so ToUtf8 hands them back as they are.
 */
#include "platform/platform_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/command_line.h"
#include "platform/file_copy_posix.h"

extern char** environ;

namespace updater {

std::string ToUtf8(const NativeString& Text) { return Text; }

namespace {

NativeString OwnExecutable() {
  std::string Path(PATH_MAX, '\0');
  for (;;) {
    // readlink neither terminates the path nor reports truncation, so a length equal to the buffer
    // may be cut short; the buffer then doubles and the read repeats (a buffer of N filled to N
    // retries with 2N).
    const ssize_t Length = ::readlink("/proc/self/exe", Path.data(), Path.size());
    if (Length < 0) break;
    if (static_cast<size_t>(Length) < Path.size()) {
      Path.resize(static_cast<size_t>(Length));
      return Path;
    }
    Path.resize(Path.size() * 2);
  }
  // The system cannot name a path this long (or has no /proc): the path we
  // were started by, which is relative to the working folder we still have.
  const auto* Started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  // getauxval gives 0 when the entry is missing, which yields an empty path.
  return Started ? Started : "";
}

std::string Title() {
  // Only ASCII capitals are lowered, byte by byte: "/opt/x/UPDATER.bin" gives "Updater".
  return AppTitle(OwnExecutable(), [](char C) -> char {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C;
  });
}

std::string GetEnv(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

}  // namespace

PosixPlatform::PosixPlatform(int Argc, char** Argv) {
  for (int I = 1; I < Argc; ++I) Args.emplace_back(Argv[I]);
}

NativeString PosixPlatform::ExecutablePath() { return OwnExecutable(); }

std::vector<NativeString> PosixPlatform::Arguments() { return Args; }

// Scans every line and keeps the last valid XDG_DOCUMENTS_DIR entry: blanks may surround the name
// and '=', the value must be double-quoted and closed, a backslash takes the next character
// literally, and only "$HOME", "$HOME/..." or absolute values count. With Home "/home/u",
// XDG_DOCUMENTS_DIR="$HOME/Docs/" gives "/home/u/Docs".
std::string DocumentsFromUserDirs(std::string_view UserDirs, std::string_view Home) {
  std::string Found;
  while (!UserDirs.empty()) {
    const size_t Newline = UserDirs.find('\n');
    std::string_view Line = UserDirs.substr(0, Newline);
    UserDirs.remove_prefix(Newline == std::string_view::npos ? UserDirs.size() : Newline + 1);

    const auto Skip = [&Line] {
      while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t')) Line.remove_prefix(1);
    };
    Skip();
    if (!Line.starts_with("XDG_DOCUMENTS_DIR")) continue;
    Line.remove_prefix(std::strlen("XDG_DOCUMENTS_DIR"));
    Skip();
    if (!Line.starts_with('=')) continue;
    Line.remove_prefix(1);
    Skip();
    if (!Line.starts_with('"')) continue;
    Line.remove_prefix(1);

    std::string Value;
    bool Closed = false;
    for (size_t I = 0; I < Line.size(); ++I) {
      if (Line[I] == '"') {
        Closed = true;
        break;
      }
      if (Line[I] == '\\' && I + 1 < Line.size()) ++I;
      Value += Line[I];
    }
    if (!Closed) continue;
    if (Value == "$HOME" || Value.starts_with("$HOME/")) {
      Found = std::string(Home) + Value.substr(5);
    } else if (Value.starts_with('/')) {
      Found = Value;
    }
  }
  while (Found.size() > 1 && Found.back() == '/') Found.pop_back();
  return Found;
}

NativeString PosixPlatform::DocumentsFolder() {
  const std::string Home = GetEnv("HOME");
  if (Home.empty()) return NativeString();

  std::string ConfigHome = GetEnv("XDG_CONFIG_HOME");
  // An unset or relative XDG_CONFIG_HOME gives way to Home's .config.
  if (ConfigHome.empty() || ConfigHome.front() != '/') ConfigHome = Home + "/.config";
  FileBytes UserDirs;
  struct stat Info;
  Fd In = OpenRegular(ConfigHome + "/user-dirs.dirs", Info);
  // The file is read by its stat size; a missing or unreadable file, or one without a usable
  // entry, falls back to Home/Documents.
  if (In.Valid() && UserDirs.ReadAll(In.Get(), static_cast<uint64_t>(Info.st_size))) {
    std::string Documents = DocumentsFromUserDirs(UserDirs.View(), Home);
    if (!Documents.empty()) return Documents;
  }
  std::string Documents = Home;
  while (Documents.size() > 1 && Documents.back() == '/') Documents.pop_back();
  return Documents + "/Documents";
}

void PosixPlatform::OpenFile(const NativeString& File, const NativeString& Directory) {
  // Its own session, no terminal and no pipes of ours: the program outlives us
  // and nobody reading our output waits for it.
  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_t Actions;
  // When the attributes or actions cannot be set up, nothing is started and nothing is told.
  if (posix_spawnattr_init(&Attributes) != 0) return;
  if (posix_spawn_file_actions_init(&Actions) != 0) {
    posix_spawnattr_destroy(&Attributes);
    return;
  }
  // The program gets the default for the signal we ignore ourselves.
  sigset_t Defaults;
  sigemptyset(&Defaults);
  sigaddset(&Defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&Attributes, &Defaults);
  // SETSIGDEF makes the Defaults set above take effect; SETSID puts the child in a session of its
  // own.
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  if (!Directory.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);

  std::string Program = File;
  // File is both the path spawned, with no PATH search, and argv[0], with no other arguments; the
  // copy is there because argv needs non-const chars.
  char* Argv[] = {Program.data(), nullptr};
  pid_t Child;
  // The spawn result is not checked and the child is never waited for.
  posix_spawn(&Child, File.c_str(), &Actions, &Attributes, Argv, environ);

  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
}

void PosixPlatform::ShowNotice(std::string_view Utf8Text) {
  // One line per notice on standard error, such as "Updater: text".
  const std::string Line = Title() + ": " + std::string(Utf8Text) + "\n";
  WriteAll(STDERR_FILENO, Line);
}

void PosixPlatform::ReportUnhandledError(const std::exception& Error) { ShowNotice(Error.what()); }

}  // namespace updater
