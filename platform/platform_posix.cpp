#include "platform/platform_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/file_copy_posix.h"
#include "platform/ini_edit.h"
#include "platform/path_helpers.h"

extern char** environ;

namespace updater {

std::string ToUtf8(const NativeString& Text) { return Text; }

namespace {

// Closes a descriptor when it goes out of scope, unless it was closed on purpose.
class Fd {
 public:
  explicit Fd(int Descriptor) : Value(Descriptor) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& Other) noexcept : Value(Other.Value) { Other.Value = -1; }
  Fd& operator=(Fd&& Other) noexcept {
    std::swap(Value, Other.Value);
    return *this;
  }
  ~Fd() {
    if (Value >= 0) ::close(Value);
  }
  int Get() const { return Value; }
  bool Valid() const { return Value >= 0; }
  // Closes now and answers whether everything written reached the file.
  bool Close() {
    const int Result = ::close(Value);
    Value = -1;
    return Result == 0;
  }

 private:
  int Value;
};

// A file's bytes, read straight into one block of fresh pages: no zero-fill
// by us, and huge pages where the kernel has them, so that reading a large
// settings file costs few page faults.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { Release(); }

  std::string_view View() const { return std::string_view(Data, Size); }
  void Forget() { Size = 0; }

  // Reads the rest of the file, after what was read before; Hint is its
  // expected size.
  bool ReadAll(int FileFd, size_t Hint) {
    if (!Grow(Hint + 1)) return false;  // one more, to see the end in the same pass
    for (;;) {
      if (Size == Capacity && !Grow(Capacity * 2)) return false;
      const ssize_t Got = ::read(FileFd, Data + Size, Capacity - Size);
      if (Got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (Got == 0) return true;
      Size += static_cast<size_t>(Got);
    }
  }

 private:
  bool Grow(size_t Wanted) {
    constexpr size_t Huge = 2 << 20;
    const size_t Length = (Wanted + Huge - 1) / Huge * Huge;
    void* Block =
        ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Block == MAP_FAILED) return false;
    if (Wanted >= Huge) ::madvise(Block, Length, MADV_HUGEPAGE);
    if (Size > 0) std::memcpy(Block, Data, Size);
    const size_t Kept = Size;
    Release();
    Data = static_cast<char*>(Block);
    Capacity = Length;
    Size = Kept;
    return true;
  }
  void Release() {
    if (Data != nullptr) ::munmap(Data, Capacity);
    Data = nullptr;
    Capacity = Size = 0;
  }

  char* Data = nullptr;
  size_t Capacity = 0;
  size_t Size = 0;
};

// Opens Path for reading without ever blocking on it (a FIFO named like a
// file would wait for a writer forever): a regular file, or an invalid Fd,
// with its status in Info.
Fd OpenRegular(const std::string& Path, struct stat& Info) {
  Fd In(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (In.Valid() && (::fstat(In.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))) {
    In = Fd(-1);
    errno = EINVAL;
  }
  return In;
}

bool SameVersion(const struct stat& A, const struct stat& B) {
  return A.st_size == B.st_size && A.st_mtim.tv_sec == B.st_mtim.tv_sec &&
         A.st_mtim.tv_nsec == B.st_mtim.tv_nsec && A.st_ctim.tv_sec == B.st_ctim.tv_sec &&
         A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// Whether In still holds Bytes from its start: read again in small pieces.
bool StillHolds(int In, std::string_view Bytes) {
  char Piece[1 << 16];
  for (size_t At = 0; At < Bytes.size();) {
    const ssize_t Got =
        ::pread(In, Piece, std::min(sizeof Piece, Bytes.size() - At), static_cast<off_t>(At));
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0 || std::memcmp(Piece, Bytes.data() + At, static_cast<size_t>(Got)) != 0) {
      return false;
    }
    At += static_cast<size_t>(Got);
  }
  return true;
}

// Reads the whole of In, whose status Info was taken before, into Bytes. A
// program rewriting the file in place while it is read would leave a read
// that mixes two versions, and nothing can keep it from writing: the read
// counts only when the file's size and times did not move under it and a
// second pass finds the same bytes; else it is made again, for up to 3
// seconds. (A writer that stops halfway for longer than both passes is not
// seen: without a lock the programs take too, nothing can see it.)
bool ReadSettled(int In, struct stat& Info, FileBytes& Bytes) {
  const auto Now = [] {
    struct timespec Clock;
    ::clock_gettime(CLOCK_MONOTONIC, &Clock);
    return static_cast<double>(Clock.tv_sec) + static_cast<double>(Clock.tv_nsec) / 1e9;
  };
  const double Deadline = Now() + 3;
  for (;;) {
    struct stat After;
    if (!Bytes.ReadAll(In, static_cast<size_t>(Info.st_size)) || ::fstat(In, &After) != 0) {
      return false;
    }
    if (SameVersion(Info, After) && Bytes.View().size() == static_cast<size_t>(After.st_size) &&
        StillHolds(In, Bytes.View())) {
      return true;
    }
    if (Now() >= Deadline || ::lseek(In, 0, SEEK_SET) != 0) return false;
    const struct timespec Pause = {0, 5'000'000};
    ::nanosleep(&Pause, nullptr);
    Bytes.Forget();
    if (::fstat(In, &Info) != 0) return false;
  }
}

NativeString DirectoryOf(const NativeString& Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == NativeString::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Makes a rename in Directory durable; a failure here loses nothing already written.
void SyncDirectory(const NativeString& Directory) {
  Fd Dir(::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Valid()) ::fsync(Dir.Get());
}

// The file a chain of symbolic links ends at, which need not exist yet.
// Path itself when it is no link or the chain cannot be read.
NativeString FollowLinks(NativeString Path) {
  for (int Hops = 0; Hops < 40; ++Hops) {
    struct stat Info;
    if (::lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return Path;
    std::string Target(static_cast<size_t>(Info.st_size > 0 ? Info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t Length = ::readlink(Path.c_str(), Target.data(), Target.size());
    if (Length < 0 || static_cast<size_t>(Length) >= Target.size()) return Path;
    Target.resize(static_cast<size_t>(Length));
    Path = Target.front() == '/' ? Target : DirectoryOf(Path) + "/" + Target;
  }
  return Path;
}

// Gives Path new contents whole or not at all. Fill writes them into an
// unnamed file in Path's folder (a named temporary beside Path where the file
// system has no unnamed files), which is flushed and only then linked to the
// temporary name and renamed over Path. A crash before the rename leaves Path
// as it was and, but for the instant between link and rename, no temporary.
// Mode gives the new file's permission bits. False on any failure, with the
// temporary removed.
template <typename Filler>
bool ReplaceWhole(const NativeString& Path, mode_t Mode, Filler Fill) {
  const NativeString Temporary = TemporaryFor(Path);
  bool Named = false;
  Fd Out(::open(DirectoryOf(Path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, Mode));
  if (!Out.Valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    Named = true;
    Out =
        Fd(::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!Out.Valid()) return false;
  }
  bool Ok = ::fchmod(Out.Get(), Mode) == 0 && Fill(Out.Get()) && ::fsync(Out.Get()) == 0;
  if (Ok && !Named) {
    ::unlink(Temporary.c_str());  // left by a run that ended between link and rename
    const std::string Self = "/proc/self/fd/" + std::to_string(Out.Get());
    Ok = ::linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
    Named = Ok;
  }
  Ok = Out.Close() && Ok;
  Ok = Ok && ::rename(Temporary.c_str(), Path.c_str()) == 0;
  if (!Ok) {
    if (Named) ::unlink(Temporary.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(Path));
  return true;
}

NativeString OwnExecutable() {
  std::string Path(PATH_MAX, '\0');
  for (;;) {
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
  return Started ? Started : "";
}

std::string Title() {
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

bool PosixPlatform::FileExists(const NativeString& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

bool PosixPlatform::CopyFileTo(const NativeString& From, const NativeString& To) {
  struct stat Info;
  Fd In = OpenRegular(From, Info);
  if (!In.Valid()) return false;
  return ReplaceWhole(To, Info.st_mode & 07777, [&](int Out) {
    return CopyContents(In.Get(), Out, static_cast<size_t>(Info.st_size));
  });
}

bool PosixPlatform::RenameFile(const NativeString& From, const NativeString& To) {
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: a new link fails where the
  // name is taken, and the old one goes only once the new one stands.
  if (::link(From.c_str(), To.c_str()) != 0) return false;
  if (::unlink(From.c_str()) != 0) {
    ::unlink(To.c_str());
    return false;
  }
  return true;
}

bool PosixPlatform::DeleteFileAt(const NativeString& Path) { return ::unlink(Path.c_str()) == 0; }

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
  if (ConfigHome.empty() || ConfigHome.front() != '/') ConfigHome = Home + "/.config";
  FileBytes UserDirs;
  struct stat Info;
  Fd In = OpenRegular(ConfigHome + "/user-dirs.dirs", Info);
  if (In.Valid() && UserDirs.ReadAll(In.Get(), static_cast<size_t>(Info.st_size))) {
    std::string Documents = DocumentsFromUserDirs(UserDirs.View(), Home);
    if (!Documents.empty()) return Documents;
  }
  std::string Documents = Home;
  while (Documents.size() > 1 && Documents.back() == '/') Documents.pop_back();
  return Documents + "/Documents";
}

void PosixPlatform::WriteIniString(const NativeString& Path, const NativeString& Section,
                                   const NativeString& Key, const NativeString& Value) {
  // A settings file kept elsewhere through a link stays a link.
  const NativeString File = FollowLinks(Path);

  FileBytes Bytes;
  mode_t Mode = 0666 & ~[] {
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    return Mask;
  }();
  struct stat Info;
  Fd In = OpenRegular(File, Info);
  if (In.Valid()) {
    if (!ReadSettled(In.Get(), Info, Bytes)) throw SettingsWriteError(Path);
    Mode = Info.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw SettingsWriteError(Path);  // unreadable, or no regular file
  }

  const std::string_view Text = Bytes.View();
  const IniSplice Splice = PlanIniEdit(Text, Section, Key, Value);
  if (In.Valid() && IsNoChange(Text, Splice)) return;

  // The rename below needs no right to the file itself; the system's profile
  // writer would open it for writing, so a read-only settings file stays.
  if (In.Valid() && ::faccessat(AT_FDCWD, File.c_str(), W_OK, AT_EACCESS) != 0) {
    throw SettingsWriteError(Path);
  }
  // Everything from the one snapshot that was read and edited, never again
  // from the file: a sibling program rewriting it meanwhile cannot mix its
  // version into ours.
  const size_t Rest = Splice.Offset + Splice.Removed;
  const auto Fill = [&](int Out) {
    return WriteAll(Out, Text.substr(0, Splice.Offset)) && WriteAll(Out, Splice.Inserted) &&
           WriteAll(Out, Text.substr(Rest));
  };
  if (!ReplaceWhole(File, Mode, Fill)) throw SettingsWriteError(Path);
}

void PosixPlatform::OpenFile(const NativeString& File, const NativeString& Directory) {
  // Its own session, no terminal and no pipes of ours: the program outlives us
  // and nobody reading our output waits for it.
  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_t Actions;
  if (posix_spawnattr_init(&Attributes) != 0) return;
  if (posix_spawn_file_actions_init(&Actions) != 0) {
    posix_spawnattr_destroy(&Attributes);
    return;
  }
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID);
  if (!Directory.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);

  std::string Program = File;
  char* Argv[] = {Program.data(), nullptr};
  pid_t Child;
  posix_spawn(&Child, File.c_str(), &Actions, &Attributes, Argv, environ);

  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
}

void PosixPlatform::ShowNotice(std::string_view Utf8Text) {
  const std::string Line = Title() + ": " + std::string(Utf8Text) + "\n";
  WriteAll(STDERR_FILENO, Line);
}

void PosixPlatform::ReportUnhandledError(const std::exception& Error) { ShowNotice(Error.what()); }

}  // namespace updater
