#include "platform/file_system_win32.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sizes.h"

namespace updater {
namespace {

// What the recovery copy reads and writes at a time: few calls, little memory.
constexpr DWORD CopyPiece = 1 << 20;

// 100-nanosecond ticks since 1601, as time since 1970.
Nanoseconds Since1970(uint64_t Ticks) {
  constexpr int64_t TicksFrom1601To1970 = 116'444'736'000'000'000;
  return Nanoseconds((static_cast<int64_t>(Ticks) - TicksFrom1601To1970) * 100);
}

Nanoseconds Since1970(const FILETIME& Time) {
  return Since1970(static_cast<uint64_t>(Time.dwHighDateTime) << 32 | Time.dwLowDateTime);
}

HANDLE Valid(HANDLE Handle) { return Handle == INVALID_HANDLE_VALUE ? nullptr : Handle; }

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE Opened = nullptr) : Value(Opened) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE Get() const { return Value; }
  // Closes now and answers whether it closed cleanly.
  bool Close() {
    const bool Closed = Value == nullptr || ::CloseHandle(Value) != 0;
    Value = nullptr;
    return Closed;
  }

 private:
  HANDLE Value;
};

bool IsBusy(DWORD Error) {
  return Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION;
}

// A handle that names the file or folder at Path, links followed; no rights
// to its contents, and no sharing denied.
HANDLE OpenToExamine(const std::wstring& Path) {
  return Valid(::CreateFileW(Path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The path the system gives the file or folder Handle names, links resolved,
// in one spelling whichever way it was reached; empty where it cannot tell.
std::wstring FinalPathOf(HANDLE Handle) {
  std::wstring Path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD Length = ::GetFinalPathNameByHandleW(
        Handle, Path.data(), static_cast<DWORD>(Path.size()), VOLUME_NAME_DOS);
    if (Length == 0) return std::wstring();
    if (Length < Path.size()) {
      Path.resize(Length);
      return Path;
    }
    Path.resize(Length);
  }
}

// Every rename the updater makes: on the disk before it answers, so that no
// folder needs a flush of its own (FlushFolder does nothing here).
bool MoveWrittenThrough(const std::wstring& From, const std::wstring& To, DWORD Flags) {
  return ::MoveFileExW(From.c_str(), To.c_str(), Flags | MOVEFILE_WRITE_THROUGH) != 0;
}

// Writes all of Data to Out, however many writes it takes.
bool WriteAll(HANDLE Out, std::string_view Data) {
  while (!Data.empty()) {
    DWORD Written = 0;
    const DWORD Want = static_cast<DWORD>(std::min(Data.size(), LargestTransfer));
    if (!::WriteFile(Out, Data.data(), Want, &Written, nullptr) || Written == 0) return false;
    Data.remove_prefix(Written);
  }
  return true;
}

// The name a file is moved to for its deletion, beside it.
std::wstring AsideFor(const std::wstring& Path) { return Path + L".deleting"; }

// Removes a file of our own that may carry the read-only attribute (a
// temporary given the attributes of a read-only backup).
void RemoveFile(const std::wstring& Path) {
  ::SetFileAttributesW(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(Path.c_str());
}

}  // namespace

bool Win32FileSystem::FileExists(const NativeString& Path) {
  const DWORD Attributes = ::GetFileAttributesW(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  // A link: judge what it leads to.
  const HANDLE Target = OpenToExamine(Path);
  if (Target == nullptr) return false;
  BY_HANDLE_FILE_INFORMATION Info;
  const bool Known = ::GetFileInformationByHandle(Target, &Info) != 0;
  ::CloseHandle(Target);
  return Known && (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32FileSystem::SameFile(const NativeString& A, const NativeString& B) {
  BY_HANDLE_FILE_INFORMATION Info[2];
  const NativeString* Paths[2] = {&A, &B};
  for (int I = 0; I < 2; ++I) {
    const HANDLE File = OpenToExamine(*Paths[I]);
    if (File == nullptr) return false;
    const bool Known = ::GetFileInformationByHandle(File, &Info[I]) != 0;
    ::CloseHandle(File);
    if (!Known) return false;
  }
  return Info[0].dwVolumeSerialNumber == Info[1].dwVolumeSerialNumber &&
         Info[0].nFileIndexHigh == Info[1].nFileIndexHigh &&
         Info[0].nFileIndexLow == Info[1].nFileIndexLow;
}

bool Win32FileSystem::RenameFile(const NativeString& From, const NativeString& To) {
  // Without MOVEFILE_REPLACE_EXISTING: never over an existing file.
  return MoveWrittenThrough(From, To, 0);
}

bool Win32FileSystem::DeleteFileAt(const NativeString& Path) {
  // A file deleted while another program reads it sharing its deletion (an
  // indexer, a virus scanner, Explorer reading the icon) keeps its name until
  // that program lets go, on Windows 7 and 8.1, early Windows 10 and under
  // Wine: the name is freed first, by a rename to a name of our own, and the
  // file deleted under that one. A file that cannot be renamed cannot be
  // deleted either; one that cannot be deleted (read-only: the user is to be
  // told that it would not go) goes back under its name.
  const std::wstring Aside = AsideFor(Path);
  if (!MoveWrittenThrough(Path, Aside, 0)) return ::DeleteFileW(Path.c_str()) != 0;
  if (::DeleteFileW(Aside.c_str())) return true;
  MoveWrittenThrough(Aside, Path, 0);
  return false;
}

void Win32FileSystem::RemoveLeftovers(const NativeString& Path) { RemoveFile(TemporaryFor(Path)); }

void Win32FileSystem::FinishDeletion(const NativeString& Path) {
  // A file moved aside for its deletion is deleted as that run would have
  // deleted it. One that will not go (read-only: someone keeps it) stays
  // where it is: nothing is forced, and nothing is moved into a program's
  // name.
  ::DeleteFileW(AsideFor(Path).c_str());
}

void Win32FileSystem::FlushFile(const NativeString& Path) {
  // Flushing takes the right to write: a read-only file is left as it is.
  const HANDLE File = Valid(::CreateFileW(Path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (File == nullptr) return;
  ::FlushFileBuffers(File);
  ::CloseHandle(File);
}

void Win32FileSystem::FlushFolder(const NativeString&) {
  // Every rename here is written through (MoveWrittenThrough).
}

NativeString Win32FileSystem::FinalPath(const NativeString& Path) {
  const DWORD Attributes = ::GetFileAttributesW(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return Path;  // missing: created as it is named
  const bool Link = (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const HANDLE File = OpenToExamine(Path);
  // A link that leads nowhere is not to be replaced by a file of ours.
  if (File == nullptr) return Link ? std::wstring() : Path;
  std::wstring Final = FinalPathOf(File);
  ::CloseHandle(File);
  if (Final.empty()) return Link ? std::wstring() : Path;
  return Final;
}

Nanoseconds Win32FileSystem::WallClock() {
  // The precise clock where the system has it (Windows 8 and later).
  using PreciseCall = void(WINAPI*)(LPFILETIME);
  static const auto Precise = reinterpret_cast<PreciseCall>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  FILETIME Now;
  Precise ? Precise(&Now) : ::GetSystemTimeAsFileTime(&Now);
  return Since1970(Now);
}

Nanoseconds Win32FileSystem::SteadyClock() {
  LARGE_INTEGER Count, Frequency;
  ::QueryPerformanceCounter(&Count);
  ::QueryPerformanceFrequency(&Frequency);
  return Nanoseconds(static_cast<int64_t>(static_cast<long double>(Count.QuadPart) * 1e9L /
                                          static_cast<long double>(Frequency.QuadPart)));
}

void Win32FileSystem::Pause(Nanoseconds Length) {
  ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(Length).count()));
}

namespace {

class Win32FolderHold : public FolderHold {
 public:
  explicit Win32FolderHold(HANDLE Owned) : Mutex(Owned) {}
  ~Win32FolderHold() override { ::ReleaseMutex(Mutex.Get()); }
  Win32FolderHold(const Win32FolderHold&) = delete;
  Win32FolderHold& operator=(const Win32FolderHold&) = delete;

 private:
  Handle Mutex;
};

class StringContents : public Contents {
 public:
  std::string_view View() const override { return Bytes; }
  std::string Bytes;
};

class Win32ReadingFile : public ReadingFile {
 public:
  explicit Win32ReadingFile(HANDLE Opened) : In(Opened) {}
  HANDLE Get() const { return In.Get(); }

  bool Facts(FileFacts& Out) override {
    BY_HANDLE_FILE_INFORMATION Info;
    if (!::GetFileInformationByHandle(In.Get(), &Info)) return false;
    Out.Size = static_cast<uint64_t>(Info.nFileSizeHigh) << 32 | Info.nFileSizeLow;
    Out.Modified = Since1970(Info.ftLastWriteTime);
    // The change time covers more than the write time, where the system keeps it.
    FILE_BASIC_INFO Basic;
    const bool HasChange =
        ::GetFileInformationByHandleEx(In.Get(), FileBasicInfo, &Basic, sizeof Basic) &&
        Basic.ChangeTime.QuadPart != 0;
    Out.Changed =
        HasChange ? Since1970(static_cast<uint64_t>(Basic.ChangeTime.QuadPart)) : Out.Modified;
    Out.Volume = Info.dwVolumeSerialNumber;
    Out.Index = static_cast<uint64_t>(Info.nFileIndexHigh) << 32 | Info.nFileIndexLow;
    Out.Attributes = Info.dwFileAttributes;
    Out.Links = Info.nNumberOfLinks;
    return true;
  }

  std::unique_ptr<Contents> ReadAll() override {
    LARGE_INTEGER Size;
    const LARGE_INTEGER Start{};
    if (!::GetFileSizeEx(In.Get(), &Size) ||
        !::SetFilePointerEx(In.Get(), Start, nullptr, FILE_BEGIN))
      return nullptr;
    // A size past what this program can address is a file it cannot hold.
    const std::optional<size_t> Length = SizeFrom<size_t>(static_cast<uint64_t>(Size.QuadPart));
    if (!Length) return nullptr;
    auto Read = std::make_unique<StringContents>();
    std::string& Buffer = Read->Bytes;
    try {
      Buffer.resize(*Length);
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (const std::length_error&) {
      return nullptr;
    }
    size_t Done = 0;
    while (Done < Buffer.size()) {
      DWORD Got = 0;
      const DWORD Want = static_cast<DWORD>(std::min(Buffer.size() - Done, LargestTransfer));
      if (!::ReadFile(In.Get(), Buffer.data() + Done, Want, &Got, nullptr)) return nullptr;
      if (Got == 0) break;  // shorter than it said: the caller sees the sizes differ
      Done += Got;
    }
    Buffer.resize(Done);
    return Read;
  }

  bool StillHolds(std::string_view) override {
    // Read while nobody else could write it: it holds what was read.
    return true;
  }

  Writers WritersSinceOpened() override {
    // Opened sharing reading only: it could not be opened while a program
    // had the file open for writing, and none can open it so since.
    return Writers::None;
  }

 private:
  Handle In;
};

class Win32Temporary : public Temporary {
 public:
  // Attributes are given to it once it is written; 0 for none.
  Win32Temporary(HANDLE Opened, std::wstring Called, uint32_t Attributes)
      : Out(Opened), Name(std::move(Called)), LaterAttributes(Attributes) {}
  ~Win32Temporary() override {
    Out.Close();
    if (!Name.empty()) RemoveFile(Name);
  }
  Win32Temporary(const Win32Temporary&) = delete;
  Win32Temporary& operator=(const Win32Temporary&) = delete;

  bool Write(std::string_view Data) override { return WriteAll(Out.Get(), Data); }

  bool CopyFrom(ReadingFile& Source, uint64_t Size) override {
    const auto* From = dynamic_cast<Win32ReadingFile*>(&Source);
    const LARGE_INTEGER Start{};
    if (From == nullptr || !::SetFilePointerEx(From->Get(), Start, nullptr, FILE_BEGIN))
      return false;
    std::string Piece(CopyPiece, '\0');
    uint64_t Done = 0;
    for (;;) {
      DWORD Got = 0;
      if (!::ReadFile(From->Get(), Piece.data(), CopyPiece, &Got, nullptr)) return false;
      if (Got == 0) return Done == Size;
      if (!Write(std::string_view(Piece.data(), Got))) return false;
      Done += Got;
    }
  }

  bool Flush() override { return ::FlushFileBuffers(Out.Get()) != 0; }

  Outcome Replace(const NativeString& File) override {
    if (Out.Get() != nullptr) {
      if (!Out.Close()) return Outcome::Failed;
      // The old file's attributes, hidden, archive or read-only, carried over
      // (only now: a read-only file could not have been written or flushed).
      if (LaterAttributes != 0) ::SetFileAttributesW(Name.c_str(), LaterAttributes);
    }
    // One rename over the old file. (ReplaceFileW would keep more of the old
    // file, but it is no single step everywhere: killed inside it under Wine,
    // the file was found gone.)
    if (MoveWrittenThrough(Name, File, MOVEFILE_REPLACE_EXISTING)) {
      Name.clear();
      return Outcome::Done;
    }
    // Held open by another program without delete sharing, the file cannot be
    // replaced and the rename is denied: that passes.
    const DWORD Error = ::GetLastError();
    return IsBusy(Error) || Error == ERROR_ACCESS_DENIED ? Outcome::Busy : Outcome::Failed;
  }

 private:
  Handle Out;
  std::wstring Name;  // empty once it has taken the file's place
  uint32_t LaterAttributes;
};

}  // namespace

Opened<FolderHold> Win32FileSystem::LockFolder(const NativeString& Folder) {
  // A mutex named for the folder, in this session: the folder as our runs
  // all name it (the settings file's folder as the system gives it, the
  // install folder as the updater's own path gives it), in upper case,
  // hashed (FNV-1a) to fit a name.
  std::wstring Key = Folder;
  if (Key.size() > 1 && Key.back() == L'\\' && Key[Key.size() - 2] != L':') Key.pop_back();
  ::CharUpperBuffW(Key.data(), static_cast<DWORD>(Key.size()));
  constexpr uint64_t FnvOffsetBasis = 14695981039346656037ULL, FnvPrime = 1099511628211ULL;
  uint64_t Hash = FnvOffsetBasis;
  for (wchar_t C : Key) {
    Hash = (Hash ^ static_cast<uint16_t>(C)) * FnvPrime;
  }
  wchar_t Name[64];
  ::wsprintfW(Name, L"Local\\Updater.Folder.%08X%08X", static_cast<unsigned>(Hash >> 32),
              static_cast<unsigned>(Hash));
  const HANDLE Mutex = ::CreateMutexW(nullptr, FALSE, Name);
  if (Mutex == nullptr) return {Outcome::Failed, nullptr};
  const DWORD Waited = ::WaitForSingleObject(Mutex, 0);
  // Abandoned: the run that held it ended.
  if (Waited == WAIT_OBJECT_0 || Waited == WAIT_ABANDONED) {
    return {Outcome::Done, std::make_unique<Win32FolderHold>(Mutex)};
  }
  ::CloseHandle(Mutex);
  return {Waited == WAIT_TIMEOUT ? Outcome::Busy : Outcome::Failed, nullptr};
}

Opened<ReadingFile> Win32FileSystem::OpenForReading(const NativeString& File, bool) {
  // Others may read meanwhile, not write: a rewrite under way is never read.
  const HANDLE In = Valid(::CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (In == nullptr) {
    const DWORD Error = ::GetLastError();
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND)
      return {Outcome::Missing, nullptr};
    return {IsBusy(Error) ? Outcome::Busy : Outcome::Failed, nullptr};
  }
  auto Opened = std::make_unique<Win32ReadingFile>(In);
  if (::GetFileType(In) != FILE_TYPE_DISK) return {Outcome::Failed, nullptr};
  return {Outcome::Done, std::move(Opened)};
}

bool Win32FileSystem::MayWrite(const NativeString&, const FileFacts& Facts) {
  // A read-only settings file is refused, as the profile writer refuses it.
  return (Facts.Attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::unique_ptr<Temporary> Win32FileSystem::CreateTemporary(const NativeString& File,
                                                            const FileFacts* Like) {
  std::wstring Name = TemporaryFor(File);
  RemoveFile(Name);  // left by a run that ended before its rename
  const HANDLE Out = Valid(::CreateFileW(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (Out == nullptr) return nullptr;
  return std::make_unique<Win32Temporary>(Out, std::move(Name), Like ? Like->Attributes : 0);
}

Opened<Temporary> Win32FileSystem::CreateReplacement(const NativeString& File,
                                                     const FileFacts& Facts) {
  std::wstring Name = TemporaryFor(File);
  RemoveFile(Name);  // left by a run that ended before its rename
  const HANDLE Out = Valid(::CreateFileW(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (Out == nullptr) {
    // A folder whose rules let the user write the file but make no new one.
    return {::GetLastError() == ERROR_ACCESS_DENIED ? Outcome::Refused : Outcome::Failed, nullptr};
  }
  return {Outcome::Done, std::make_unique<Win32Temporary>(Out, std::move(Name), Facts.Attributes)};
}

Outcome Win32FileSystem::OverwriteInPlace(const NativeString& File, const FileFacts& Expected,
                                          uint64_t At,
                                          const std::vector<std::string_view>& Pieces) {
  // Opened as the system's profile writer opens it: refused where the
  // holder shares no writing.
  const HANDLE Out = Valid(::CreateFileW(File.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (Out == nullptr) return IsBusy(::GetLastError()) ? Outcome::Busy : Outcome::Failed;
  BY_HANDLE_FILE_INFORMATION Info;
  LARGE_INTEGER Start;
  Start.QuadPart = static_cast<LONGLONG>(At);
  bool Written =
      ::GetFileInformationByHandle(Out, &Info) && Info.dwVolumeSerialNumber == Expected.Volume &&
      (static_cast<uint64_t>(Info.nFileIndexHigh) << 32 | Info.nFileIndexLow) == Expected.Index &&
      (static_cast<uint64_t>(Info.nFileSizeHigh) << 32 | Info.nFileSizeLow) == Expected.Size &&
      Since1970(Info.ftLastWriteTime) == Expected.Modified &&
      ::SetFilePointerEx(Out, Start, nullptr, FILE_BEGIN);
  for (const std::string_view Piece : Pieces) Written = Written && WriteAll(Out, Piece);
  Written = Written && ::SetEndOfFile(Out) && ::FlushFileBuffers(Out);
  ::CloseHandle(Out);
  return Written ? Outcome::Done : Outcome::Failed;
}

}  // namespace updater
