#include "platform/system_posix.h"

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
#include "platform/file_system_posix.h"

extern char** environ;

namespace updater {

std::string ToUtf8(const NativeString& Text) { return Text; }

namespace {

// The name the program was started by, made absolute from the working folder
// it was started in. Its own folder is that name's, also where the name is a
// link to the program elsewhere (one updater shared by two installs), and
// whether or not the system has /proc. Where the full path would pass what
// the system takes (a working folder nested past PATH_MAX), the name stays
// relative to the working folder, which the run never leaves.
NativeString StartedAs() {
  const auto* Name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (Name == nullptr) return NativeString();
  std::string Path = Name;
  while (Path.starts_with("./")) Path.erase(0, 2);
  if (Path.starts_with('/')) return Path;
  char* Folder = ::getcwd(nullptr, 0);
  std::string Full = Folder ? Folder : "";
  std::free(Folder);
  if (Full.empty() || Full.size() + Path.size() + 1 >= PATH_MAX) return "./" + Path;
  return Full + (Full == "/" ? "" : "/") + Path;
}

std::string GetEnv(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

}  // namespace

PosixSystem::PosixSystem(int Argc, char** Argv) : Self(StartedAs()) {
  for (int I = 1; I < Argc; ++I) Args.emplace_back(Argv[I]);
}

NativeString PosixSystem::ExecutablePath() { return Self; }

std::vector<NativeString> PosixSystem::Arguments() { return Args; }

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

NativeString PosixSystem::DocumentsFolder() {
  const std::string Home = GetEnv("HOME");
  if (Home.empty()) return NativeString();

  std::string ConfigHome = GetEnv("XDG_CONFIG_HOME");
  if (ConfigHome.empty() || ConfigHome.front() != '/') ConfigHome = Home + "/.config";
  FileBytes UserDirs;
  struct stat Info;
  Fd In = OpenRegular(ConfigHome + "/user-dirs.dirs", Info);
  if (In.Valid() && UserDirs.ReadAll(In.Get(), static_cast<uint64_t>(Info.st_size))) {
    std::string Documents = DocumentsFromUserDirs(UserDirs.View(), Home);
    if (!Documents.empty()) return Documents;
  }
  std::string Documents = Home;
  while (Documents.size() > 1 && Documents.back() == '/') Documents.pop_back();
  return Documents + "/Documents";
}

AnsiCodePage PosixSystem::CodePage() {
  // Bytes are bytes here: no code page decides where a character ends.
  return AnsiCodePage::Bytes();
}

StartResult PosixSystem::StartProgram(const NativeString& Program, const NativeString& Folder) {
  // What the program inherits is the program's own, not its caller's, nor
  // ours: a session of its own, with no terminal; standard input, output and
  // error to nowhere, and no other descriptor (a lock its caller held, a pipe
  // someone reads us from); no signal blocked, and none a program can name
  // ignored (the C library's own two, below SIGRTMIN, its posix_spawn leaves
  // ignored in every program it starts).
  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_t Actions;
  int Failed = posix_spawnattr_init(&Attributes);
  if (Failed == 0 && (Failed = posix_spawn_file_actions_init(&Actions)) != 0)
    posix_spawnattr_destroy(&Attributes);
  if (Failed == 0) {
    sigset_t None, All;
    sigemptyset(&None);
    sigfillset(&All);
    const auto Set = [&Failed](int Result) { Failed = Failed != 0 ? Failed : Result; };
    Set(posix_spawnattr_setsigmask(&Attributes, &None));
    Set(posix_spawnattr_setsigdefault(&Attributes, &All));
    Set(posix_spawnattr_setflags(
        &Attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (!Folder.empty()) Set(posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str()));
    Set(posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0));
    Set(posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0));
    Set(posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0));
    Set(posix_spawn_file_actions_addclosefrom_np(&Actions, 3));

    std::string Name = Program;
    char* Argv[] = {Name.data(), nullptr};
    // Named from the folder it is started in where Program is relative to ours.
    const std::string Path = Program.starts_with('/') || !Program.starts_with(Folder)
                                 ? Program
                                 : "./" + Program.substr(Folder.size());
    pid_t Child;
    if (Failed == 0)
      Failed = posix_spawn(&Child, Path.c_str(), &Actions, &Attributes, Argv, environ);

    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  // Here we are the shell that would have told of it on Windows: the caller tells.
  StartResult Result;
  Result.Started = Failed == 0;
  if (Failed != 0) Result.Reason = std::strerror(Failed);
  return Result;
}

void PosixSystem::ShowNotice(std::string_view Utf8Text) {
  const std::string Title = AppTitle(Self, [](char C) -> char {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C;
  });
  const std::string Line = Title + ": " + std::string(Utf8Text) + "\n";
  WriteAll(STDERR_FILENO, Line);
}

void PosixSystem::ShowError(const NativeString& Text) { ShowNotice(Text); }

}  // namespace updater
