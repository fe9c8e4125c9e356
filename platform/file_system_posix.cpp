#include "platform/file_system_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_copy_posix.h"
#include "platform/sizes.h"

namespace updater {

Fd& Fd::operator=(Fd&& Other) noexcept {
  std::swap(Value, Other.Value);
  return *this;
}

Fd::~Fd() {
  if (Value >= 0) ::close(Value);
}

bool Fd::Close() {
  const int Result = ::close(Value);
  Value = -1;
  return Result == 0;
}

bool FileBytes::ReadAll(int In, uint64_t Hint) {
  Size = 0;
  // One more than expected, to see the end in the same pass.
  const std::optional<size_t> Expected = SizeFrom<size_t>(Hint);
  const std::optional<size_t> First = Expected ? SizeSum<size_t>(*Expected, 1) : std::nullopt;
  if (!First || !Grow(*First)) return false;
  for (;;) {
    if (Size == Capacity) {
      const std::optional<size_t> More = SizeSum<size_t>(Capacity, Capacity);
      if (!More || !Grow(*More)) return false;
    }
    const ssize_t Got = ::pread(In, Data + Size, Capacity - Size, static_cast<off_t>(Size));
    if (Got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (Got == 0) return true;
    Size += static_cast<size_t>(Got);
  }
}

bool FileBytes::Grow(size_t Wanted) {
  if (Wanted <= Capacity) return true;
  constexpr size_t HugePage = size_t{2} << 20;  // 2 MiB, on x86-64 and arm64
  const std::optional<size_t> Length = RoundedUp<size_t>(Wanted, HugePage);
  if (!Length) return false;
  void* Block =
      ::mmap(nullptr, *Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Block == MAP_FAILED) return false;
  if (Wanted >= HugePage) ::madvise(Block, *Length, MADV_HUGEPAGE);
  if (Size > 0) std::memcpy(Block, Data, Size);
  const size_t Kept = Size;
  Release();
  Data = static_cast<char*>(Block);
  Capacity = *Length;
  Size = Kept;
  return true;
}

void FileBytes::Release() {
  if (Data != nullptr) ::munmap(Data, Capacity);
  Data = nullptr;
  Capacity = Size = 0;
}

Fd OpenRegular(const std::string& Path, struct stat& Info) {
  Fd In(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (In.Valid() && (::fstat(In.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))) {
    In = Fd(-1);
    errno = EINVAL;
  }
  return In;
}

namespace {

// Links followed before a chain is taken for a loop, as the system itself does.
constexpr int MaxLinkHops = 40;

Nanoseconds Since1970(const struct timespec& Time) {
  return std::chrono::seconds(Time.tv_sec) + Nanoseconds(Time.tv_nsec);
}

Nanoseconds Now(clockid_t Clock) {
  struct timespec Time;
  ::clock_gettime(Clock, &Time);
  return Since1970(Time);
}

FileFacts FactsOf(const struct stat& Info) {
  FileFacts Out;
  Out.Size = static_cast<uint64_t>(Info.st_size);
  Out.Modified = Since1970(Info.st_mtim);
  Out.Changed = Since1970(Info.st_ctim);
  Out.Volume = Info.st_dev;
  Out.Index = Info.st_ino;
  Out.Attributes = Info.st_mode & 07777;
  Out.Owner = Info.st_uid;
  Out.Group = Info.st_gid;
  Out.Links = static_cast<uint32_t>(std::min<nlink_t>(Info.st_nlink, UINT32_MAX));
  return Out;
}

// Where an unnamed file can be given a name: without /proc it cannot.
std::string Self(int Descriptor) { return "/proc/self/fd/" + std::to_string(Descriptor); }

}  // namespace

bool PosixFileSystem::FileExists(const NativeString& Path) {
  // A file here is what a program can be: not a folder, and not a FIFO, a
  // socket or a device either, which no copy or swap may take for one.
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

bool PosixFileSystem::SameFile(const NativeString& A, const NativeString& B) {
  struct stat First, Second;
  return ::stat(A.c_str(), &First) == 0 && ::stat(B.c_str(), &Second) == 0 &&
         First.st_dev == Second.st_dev && First.st_ino == Second.st_ino;
}

namespace {

// A rename whose new name is taken already by the very file (a hard link of
// it: what a rename made as a link and an unlink leaves when it is cut
// between the two) is finished by removing the old name: no other file is
// replaced, and nothing is lost. The file must have two links at least: a
// file mounted over the new name shows the same file there with one, and
// the old name is then all the folder has of it.
bool FinishRename(const NativeString& From, const NativeString& To) {
  struct stat Old, New;
  if (::lstat(From.c_str(), &Old) != 0 || ::lstat(To.c_str(), &New) != 0) return false;
  if (!S_ISREG(Old.st_mode) || !S_ISREG(New.st_mode) || Old.st_nlink < 2) return false;
  if (Old.st_dev != New.st_dev || Old.st_ino != New.st_ino) return false;
  return ::unlink(From.c_str()) == 0;
}

}  // namespace

bool PosixFileSystem::RenameFile(const NativeString& From, const NativeString& To) {
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return FinishRename(From, To);
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: a new link fails where the
  // name is taken, and the old one goes only once the new one stands.
  if (::link(From.c_str(), To.c_str()) == 0) {
    if (::unlink(From.c_str()) == 0) return true;
    ::unlink(To.c_str());
    return false;
  }
  if (errno == EEXIST) return FinishRename(From, To);
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Nor links (FAT and exFAT, shared folders of virtual machines, several
  // network file systems): a plain rename, once the new name is seen free.
  // (Linux refuses a name it knows to be taken before it asks the file
  // system, so on a local disk the look repeats that; it counts where the
  // system's view may be behind the file system's, as on a network share.)
  // Our own runs keep out of the folder meanwhile (the caller holds it); a
  // program of another kind that took the name between the look and the
  // rename would lose that file.
  struct stat Info;
  if (::lstat(To.c_str(), &Info) == 0 || errno != ENOENT) return false;
  return ::rename(From.c_str(), To.c_str()) == 0;
}

bool PosixFileSystem::DeleteFileAt(const NativeString& Path) { return ::unlink(Path.c_str()) == 0; }

void PosixFileSystem::RemoveLeftovers(const NativeString& Path) {
  // A deletion frees its name at once here: only a temporary can be left.
  ::unlink(TemporaryFor(Path).c_str());
}

void PosixFileSystem::FinishDeletion(const NativeString&) {
  // A deletion here is one step: it leaves nothing to finish.
}

void PosixFileSystem::FlushFile(const NativeString& Path) {
  struct stat Info;
  const Fd File = OpenRegular(Path, Info);
  if (File.Valid()) ::fsync(File.Get());
}

void PosixFileSystem::FlushFolder(const NativeString& Folder) {
  Fd Dir(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Valid()) ::fsync(Dir.Get());
}

Nanoseconds PosixFileSystem::WallClock() { return Now(CLOCK_REALTIME); }

Nanoseconds PosixFileSystem::SteadyClock() { return Now(CLOCK_MONOTONIC); }

void PosixFileSystem::Pause(Nanoseconds Length) {
  const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Length);
  struct timespec Left = {static_cast<time_t>(Seconds.count()),
                          static_cast<long>((Length - Seconds).count())};
  while (::nanosleep(&Left, &Left) != 0 && errno == EINTR) {
  }
}

NativeString PosixFileSystem::FinalPath(const NativeString& Path) {
  NativeString At = Path;
  for (int Hops = 0; Hops < MaxLinkHops; ++Hops) {
    struct stat Info;
    if (::lstat(At.c_str(), &Info) != 0) return errno == ENOENT ? At : NativeString();
    if (!S_ISLNK(Info.st_mode)) return At;
    std::string Target(static_cast<size_t>(Info.st_size > 0 ? Info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t Length = ::readlink(At.c_str(), Target.data(), Target.size());
    if (Length <= 0 || static_cast<size_t>(Length) >= Target.size()) return NativeString();
    Target.resize(static_cast<size_t>(Length));
    At = Target.front() == '/' ? Target : FolderOf(At) + "/" + Target;
  }
  return NativeString();  // a loop of links
}

namespace {

class PosixFolderHold : public FolderHold {
 public:
  explicit PosixFolderHold(Fd Held) : Folder(std::move(Held)) {}

 private:
  Fd Folder;  // the lock lives as long as the descriptor
};

// Whether a lease on the file open as In tells of every writer: only on a
// file system whose files no program beyond this machine's own writes (a
// network or FUSE file system may hand out leases that a writer elsewhere
// never breaks), and only where its break cannot end the process: the
// system tells a lease's holder of its break with SIGIO, which ends a
// process that does not ignore it (the updater ignores it from the start).
bool LeaseTellsOfWriters(int In) {
  constexpr unsigned long Ext4 = 0xEF53, Xfs = 0x58465342, Btrfs = 0x9123683E, Tmpfs = 0x01021994,
                          F2fs = 0xF2F52010;
  struct statfs Where;
  if (::fstatfs(In, &Where) != 0) return false;
  const auto Type = static_cast<unsigned long>(Where.f_type);
  if (Type != Ext4 && Type != Xfs && Type != Btrfs && Type != Tmpfs && Type != F2fs) return false;
  struct sigaction Now;
  return ::sigaction(SIGIO, nullptr, &Now) == 0 && Now.sa_handler == SIG_IGN;
}

class PosixReadingFile : public ReadingFile {
 public:
  PosixReadingFile(Fd Opened, bool Watch) : In(std::move(Opened)) {
    // A read lease is refused while any program has the file open for
    // writing, and is broken when one opens it so (which waits for us to let
    // go, or fails at once where it asked not to wait): held, and unbroken
    // after a read, it tells that no writer was there. Only the file's owner
    // (or root) may take one.
    Leased = Watch && LeaseTellsOfWriters(In.Get()) && ::fcntl(In.Get(), F_SETLEASE, F_RDLCK) == 0;
  }
  ~PosixReadingFile() override {
    if (Leased) ::fcntl(In.Get(), F_SETLEASE, F_UNLCK);
  }
  PosixReadingFile(const PosixReadingFile&) = delete;
  PosixReadingFile& operator=(const PosixReadingFile&) = delete;
  int Descriptor() const { return In.Get(); }

  Writers WritersSinceOpened() override {
    if (!Leased) return Writers::Unknown;
    return ::fcntl(In.Get(), F_GETLEASE) == F_RDLCK ? Writers::None : Writers::Seen;
  }

  bool Facts(FileFacts& Out) override {
    struct stat Info;
    if (::fstat(In.Get(), &Info) != 0) return false;
    Out = FactsOf(Info);
    return true;
  }

  std::unique_ptr<Contents> ReadAll() override {
    struct stat Info;
    auto Bytes = std::make_unique<FileBytes>();
    if (::fstat(In.Get(), &Info) != 0 ||
        !Bytes->ReadAll(In.Get(), static_cast<uint64_t>(Info.st_size)))
      return nullptr;
    return Bytes;
  }

  bool StillHolds(std::string_view Held) override {
    char Piece[StackPiece];
    for (size_t At = 0; At < Held.size();) {
      const ssize_t Got = ::pread(In.Get(), Piece, std::min(sizeof Piece, Held.size() - At),
                                  static_cast<off_t>(At));
      if (Got < 0 && errno == EINTR) continue;
      if (Got <= 0 || std::memcmp(Piece, Held.data() + At, static_cast<size_t>(Got)) != 0) {
        return false;
      }
      At += static_cast<size_t>(Got);
    }
    return true;
  }

 private:
  Fd In;
  bool Leased = false;
};

class PosixTemporary : public Temporary {
 public:
  // Out is open for writing; Named whether Name is linked to it yet.
  PosixTemporary(Fd Written, NativeString Called, bool Linked)
      : Out(std::move(Written)), Name(std::move(Called)), Named(Linked) {}
  ~PosixTemporary() override {
    if (Named) ::unlink(Name.c_str());
  }
  PosixTemporary(const PosixTemporary&) = delete;
  PosixTemporary& operator=(const PosixTemporary&) = delete;

  int Descriptor() const { return Out.Get(); }

  bool Write(std::string_view Data) override { return WriteAll(Out.Get(), Data); }

  bool CopyFrom(ReadingFile& Source, uint64_t Size) override {
    const auto* From = dynamic_cast<PosixReadingFile*>(&Source);
    const std::optional<size_t> Length = SizeFrom<size_t>(Size);
    return From != nullptr && Length && CopyContents(From->Descriptor(), Out.Get(), *Length);
  }

  bool Flush() override { return ::fsync(Out.Get()) == 0; }

  Outcome Replace(const NativeString& File) override {
    if (!Named) {
      ::unlink(Name.c_str());  // left by a run that ended between link and rename
      if (::linkat(AT_FDCWD, Self(Out.Get()).c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW) !=
          0)
        return Outcome::Failed;
      Named = true;
    }
    if (Out.Valid() && !Out.Close()) return Outcome::Failed;
    if (::rename(Name.c_str(), File.c_str()) != 0) {
      // A file mounted over its name (a container's or a sandbox's way of
      // handing one file in) is no name a rename may take.
      return errno == EBUSY || errno == EXDEV ? Outcome::Refused : Outcome::Failed;
    }
    Named = false;
    return Outcome::Done;
  }

 private:
  Fd Out;
  NativeString Name;
  bool Named;  // whether Name is linked to it, and so to be removed if it is dropped
};

}  // namespace

Opened<FolderHold> PosixFileSystem::LockFolder(const NativeString& Folder) {
  Fd Dir(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Dir.Valid()) return {Outcome::Failed, nullptr};
  if (::flock(Dir.Get(), LOCK_EX | LOCK_NB) != 0) {
    return {errno == EWOULDBLOCK || errno == EINTR ? Outcome::Busy : Outcome::Failed, nullptr};
  }
  return {Outcome::Done, std::make_unique<PosixFolderHold>(std::move(Dir))};
}

Opened<ReadingFile> PosixFileSystem::OpenForReading(const NativeString& File, bool Watch) {
  struct stat Info;
  Fd In = OpenRegular(File, Info);
  if (!In.Valid()) return {errno == ENOENT ? Outcome::Missing : Outcome::Failed, nullptr};
  return {Outcome::Done, std::make_unique<PosixReadingFile>(std::move(In), Watch)};
}

bool PosixFileSystem::MayWrite(const NativeString& File, const FileFacts&) {
  // The rename needs no right to the file itself; the system's profile
  // writer would open it for writing, so a read-only file stays.
  return ::faccessat(AT_FDCWD, File.c_str(), W_OK, AT_EACCESS) == 0;
}

namespace {

// The mode a new file gets from the process's umask.
mode_t DefaultMode() {
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  return 0666 & ~Mask;
}

// A new, empty temporary that is to take File's place, with Mode (but for
// what the folder's default access rules give it); none on failure, with
// errno telling why.
std::unique_ptr<PosixTemporary> NewTemporary(const NativeString& File, mode_t Mode) {
  const NativeString Name = TemporaryFor(File);
  // Unnamed until it is complete, so that a crash leaves nothing behind; it
  // can be named only through /proc, and where that is missing, or the file
  // system has no unnamed files, it is named from the start.
  Fd Out(::open(FolderOf(File).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, Mode));
  if (Out.Valid() && ::access(Self(Out.Get()).c_str(), F_OK) != 0) Out = Fd();
  bool Named = false;
  if (!Out.Valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return nullptr;
    ::unlink(Name.c_str());  // left by a run that ended before its rename
    Out = Fd(::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!Out.Valid()) return nullptr;
    Named = true;
  }
  return std::make_unique<PosixTemporary>(std::move(Out), Name, Named);
}

using ExtendedAttributes = std::vector<std::pair<std::string, std::string>>;

// The names of the extended attributes of the file open as Descriptor that
// we may see. False where they cannot be told; none where the file system
// keeps no such attributes.
bool AttributeNames(int Descriptor, std::vector<std::string>& Names) {
  Names.clear();
  std::string List;
  for (;;) {
    const ssize_t Length = ::flistxattr(Descriptor, nullptr, 0);
    if (Length < 0) return errno == ENOTSUP || errno == ENOSYS;
    List.resize(static_cast<size_t>(Length));
    const ssize_t Got = ::flistxattr(Descriptor, List.data(), List.size());
    if (Got >= 0) {
      List.resize(static_cast<size_t>(Got));
      break;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: asked again
  }
  for (size_t At = 0; At < List.size();) {
    const size_t End = List.find('\0', At);
    const size_t Stop = End == std::string::npos ? List.size() : End;
    if (Stop > At) Names.emplace_back(List, At, Stop - At);
    At = Stop + 1;
  }
  return true;
}

// The value of attribute Name of the file open as Descriptor. False where
// it cannot be read, or it has none.
bool AttributeValue(int Descriptor, const std::string& Name, std::string& Value) {
  for (;;) {
    const ssize_t Length = ::fgetxattr(Descriptor, Name.c_str(), nullptr, 0);
    if (Length < 0) return false;
    Value.resize(static_cast<size_t>(Length));
    const ssize_t Got = ::fgetxattr(Descriptor, Name.c_str(), Value.data(), Value.size());
    if (Got >= 0) {
      Value.resize(static_cast<size_t>(Got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Attributes the system itself derives from the file's bytes (the integrity
// measurement's hash and its signature): a new file gets its own.
bool DerivedFromContents(const std::string& Name) {
  return Name == "security.ima" || Name == "security.evm";
}

// The extended attributes of the file open as Descriptor, its access rules
// (system.posix_acl_access) among them. False where they cannot all be read.
bool ReadAttributes(int Descriptor, ExtendedAttributes& Out) {
  std::vector<std::string> Names;
  if (!AttributeNames(Descriptor, Names)) return false;
  for (const std::string& Name : Names) {
    if (DerivedFromContents(Name)) continue;
    std::string Value;
    if (!AttributeValue(Descriptor, Name, Value)) return false;
    Out.emplace_back(Name, std::move(Value));
  }
  return true;
}

// What a failed call that would make a new file like an old one means, by
// its errno: Refused where we may not (the file is then written in place),
// Failed for anything else (a full disk among them: written in place, the
// file could be cut).
Outcome NotAlike(int Error) {
  return Error == EPERM || Error == EACCES || Error == ENOTSUP ? Outcome::Refused : Outcome::Failed;
}

// Gives the file open as Descriptor exactly the attributes Wanted: those it
// has otherwise (from the folder's default access rules) go. Done, or why
// one could not be given or taken away.
Outcome GiveAttributes(int Descriptor, const ExtendedAttributes& Wanted) {
  std::vector<std::string> Had;
  if (!AttributeNames(Descriptor, Had)) return NotAlike(errno);
  for (const std::string& Name : Had) {
    const bool Kept = DerivedFromContents(Name) ||
                      std::any_of(Wanted.begin(), Wanted.end(),
                                  [&](const auto& Attribute) { return Attribute.first == Name; });
    if (!Kept && ::fremovexattr(Descriptor, Name.c_str()) != 0) return NotAlike(errno);
  }
  for (const auto& [Name, Value] : Wanted) {
    std::string Now;
    if (AttributeValue(Descriptor, Name, Now) && Now == Value) continue;
    if (::fsetxattr(Descriptor, Name.c_str(), Value.data(), Value.size(), 0) != 0)
      return NotAlike(errno);
  }
  return Outcome::Done;
}

// The flags of the file open as Descriptor that its owner may set (chattr:
// no dump, no access times, synchronous writes, compression, no
// copy-on-write, and the like), none where the file system keeps none. The
// ones the file system sets itself (extents, inline data, encryption from
// its folder) are left out.
constexpr unsigned OwnersFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                 FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
                                 FS_NOCOW_FL | FS_NOCOMP_FL;
bool FileFlags(int Descriptor, unsigned& Flags) {
  int Read = 0;
  if (::ioctl(Descriptor, FS_IOC_GETFLAGS, &Read) == 0) {
    Flags = static_cast<unsigned>(Read);
    return true;
  }
  Flags = 0;
  return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL || errno == ENOSYS;
}

// Gives the file open as Descriptor the owner's flags of Wanted. Done, or
// why not.
Outcome GiveFlags(int Descriptor, unsigned Wanted) {
  unsigned Has = 0;
  if (!FileFlags(Descriptor, Has)) return NotAlike(errno);
  if ((Has & OwnersFlags) == (Wanted & OwnersFlags)) return Outcome::Done;
  int Set = static_cast<int>((Has & ~OwnersFlags) | (Wanted & OwnersFlags));
  if (::ioctl(Descriptor, FS_IOC_SETFLAGS, &Set) != 0) return NotAlike(errno);
  return FileFlags(Descriptor, Has) && (Has & OwnersFlags) == (Wanted & OwnersFlags)
             ? Outcome::Done
             : Outcome::Refused;
}

}  // namespace

std::unique_ptr<Temporary> PosixFileSystem::CreateTemporary(const NativeString& File,
                                                            const FileFacts* Like) {
  const mode_t Mode = Like ? static_cast<mode_t>(Like->Attributes) : DefaultMode();
  std::unique_ptr<PosixTemporary> Made = NewTemporary(File, Mode);
  if (Made == nullptr) return nullptr;
  // The file's own owner and group where we may give them (the owner only as
  // root), else its group where we belong to it; else they are ours.
  if (Like && ::fchown(Made->Descriptor(), Like->Owner, Like->Group) != 0 &&
      ::fchown(Made->Descriptor(), static_cast<uid_t>(-1), Like->Group) != 0) {
    errno = 0;  // not the file's owner or group, then: ours
  }
  if (::fchmod(Made->Descriptor(), Mode) != 0) return nullptr;
  return Made;
}

Opened<Temporary> PosixFileSystem::CreateReplacement(const NativeString& File,
                                                     const FileFacts& Facts) {
  // What the file is beyond its bytes, read from the file itself: another
  // file under its name since it was read is to be read again.
  struct stat Info;
  const Fd Old = OpenRegular(File, Info);
  if (!Old.Valid()) return {errno == ENOENT ? Outcome::Busy : Outcome::Failed, nullptr};
  if (FactsOf(Info).Index != Facts.Index || FactsOf(Info).Volume != Facts.Volume)
    return {Outcome::Busy, nullptr};
  ExtendedAttributes Attributes;
  unsigned Flags = 0;
  if (!ReadAttributes(Old.Get(), Attributes) || !FileFlags(Old.Get(), Flags))
    return {NotAlike(errno), nullptr};

  const auto Mode = static_cast<mode_t>(Facts.Attributes);
  std::unique_ptr<PosixTemporary> Made = NewTemporary(File, Mode);
  // A folder that takes no new file, though the file itself may be written.
  if (Made == nullptr) return {NotAlike(errno), nullptr};
  const int Descriptor = Made->Descriptor();
  struct stat New;
  if (::fstat(Descriptor, &New) != 0) return {Outcome::Failed, nullptr};
  // Its owner and group, which only root, or the owner for a group of its
  // own, may give: else the file would change hands.
  // (In a user namespace, an owner it does not map is EINVAL.)
  if ((New.st_uid != Facts.Owner || New.st_gid != Facts.Group) &&
      ::fchown(Descriptor, Facts.Owner, Facts.Group) != 0)
    return {errno == EINVAL ? Outcome::Refused : NotAlike(errno), nullptr};
  // The permission bits first: the access rules given after them set the
  // group's bits to the rules' own mask, as the file has them.
  if (::fchmod(Descriptor, Mode) != 0) return {NotAlike(errno), nullptr};
  if (const Outcome Given = GiveAttributes(Descriptor, Attributes); Given != Outcome::Done)
    return {Given, nullptr};
  if (const Outcome Given = GiveFlags(Descriptor, Flags); Given != Outcome::Done)
    return {Given, nullptr};
  // What the system made of it, looked at again: some file systems take a
  // mode or an owner without keeping it, without a word.
  if (::fstat(Descriptor, &New) != 0) return {Outcome::Failed, nullptr};
  if (New.st_uid != Facts.Owner || New.st_gid != Facts.Group || (New.st_mode & 07777) != Mode)
    return {Outcome::Refused, nullptr};
  return {Outcome::Done, std::move(Made)};
}

namespace {

// Writes the bytes From to To of Pieces, taken as one run of bytes, at At +
// From in the file open as Out.
bool WriteSpan(int Out, const std::vector<std::string_view>& Pieces, uint64_t At, uint64_t From,
               uint64_t To) {
  uint64_t Offset = 0;  // of the piece, in the run of bytes
  for (const std::string_view Piece : Pieces) {
    const uint64_t Begin = std::max(From, Offset), End = std::min(To, Offset + Piece.size());
    for (uint64_t Done = Begin; Done < End;) {
      const size_t Want = static_cast<size_t>(std::min<uint64_t>(End - Done, LargestTransfer));
      const std::optional<off_t> Where = SizeFrom<off_t>(At + Done);
      if (!Where) return false;
      const ssize_t Wrote = ::pwrite(Out, Piece.data() + (Done - Offset), Want, *Where);
      if (Wrote < 0 && errno == EINTR) continue;
      if (Wrote <= 0) return false;
      Done += static_cast<uint64_t>(Wrote);
    }
    Offset += Piece.size();
  }
  return true;
}

}  // namespace

Outcome PosixFileSystem::OverwriteInPlace(const NativeString& File, const FileFacts& Expected,
                                          uint64_t At,
                                          const std::vector<std::string_view>& Pieces) {
  // Without waiting: a program holding a lease on the file is told to let
  // go, and the write is tried again a moment later.
  Fd Out(::open(File.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!Out.Valid()) return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
  // Where the system gives us a write lease (the file's owner, a local file
  // system, no other program with the file open), every other open of the
  // file waits until the write is done: no program's write can fall between
  // the look below and ours. Without one, a program that writes in that
  // moment (a few system calls) can have its bytes mixed with ours.
  if (LeaseTellsOfWriters(Out.Get())) ::fcntl(Out.Get(), F_SETLEASE, F_WRLCK);
  struct stat Info;
  if (::fstat(Out.Get(), &Info) != 0 || !S_ISREG(Info.st_mode)) return Outcome::Failed;
  if (FactsOf(Info) != Expected) return Outcome::Failed;
  uint64_t Length = 0;
  for (const std::string_view Piece : Pieces) Length += Piece.size();
  if (At > Expected.Size) return Outcome::Failed;
  const uint64_t Kept = Expected.Size - At;  // old bytes from At on, written over
  // A file that grows gets its new end first, past its old one: where that
  // fails (a full disk, a limit on file sizes), nothing of the file has been
  // written over yet, and it is cut back to its old length.
  if (Length > Kept && !WriteSpan(Out.Get(), Pieces, At, Kept, Length)) {
    const std::optional<off_t> OldEnd = SizeFrom<off_t>(Expected.Size);
    if (OldEnd) ::ftruncate(Out.Get(), *OldEnd);
    return Outcome::Failed;
  }
  const std::optional<off_t> End = SizeFrom<off_t>(At + Length);
  if (!End || !WriteSpan(Out.Get(), Pieces, At, 0, std::min(Length, Kept)) ||
      (Length < Kept && ::ftruncate(Out.Get(), *End) != 0) || ::fsync(Out.Get()) != 0)
    return Outcome::Failed;
  return Out.Close() ? Outcome::Done : Outcome::Failed;
}

}  // namespace updater
