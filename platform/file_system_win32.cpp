#include "platform/file_system_win32.h"

// windows.h first: the other system headers build on it.
#include <windows.h>
//
#include <aclapi.h>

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
  // Closes what it holds and holds Opened instead.
  void Reset(HANDLE Opened) {
    Close();
    Value = Opened;
  }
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

namespace {

// What the system calls a file's 128-bit identity, where it gives one
// (Windows 8 and later: GetFileInformationByHandleEx's FileIdInfo, class 18,
// which the headers of a Windows 7 program leave out).
constexpr auto FileIdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdentity {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};

void AppendHex(std::wstring& Out, uint64_t Value, int Digits) {
  for (int Shift = (Digits - 1) * 4; Shift >= 0; Shift -= 4)
    Out += L"0123456789ABCDEF"[(Value >> Shift) & 0xF];
}

// The name of the folder's lock, from what the folder is: its volume and its
// file identity, the same however the path reached it (another case, an 8.3
// short name, a junction or symbolic link, a drive letter given to a
// folder, a share of this machine). Empty where the folder cannot be
// examined.
std::wstring LockNameOfFolder(const std::wstring& Folder) {
  const Handle Dir(OpenToExamine(Folder));
  if (Dir.Get() == nullptr) return std::wstring();
  std::wstring Name = L"Local\\Updater.Folder.";
  FileIdentity Id;
  if (::GetFileInformationByHandleEx(Dir.Get(), FileIdInfoClass, &Id, sizeof Id)) {
    AppendHex(Name, Id.VolumeSerialNumber, 16);
    Name += L'.';
    for (const BYTE Byte : Id.FileId) AppendHex(Name, Byte, 2);
    return Name;
  }
  // Where the system gives no 128-bit identity (Windows 7, Wine, some file
  // systems), the 64-bit index, which identifies a file on every volume
  // those systems serve. Every run on one system asks the same way.
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(Dir.Get(), &Info)) return std::wstring();
  Name += L"Index.";
  AppendHex(Name, Info.dwVolumeSerialNumber, 8);
  Name += L'.';
  AppendHex(Name, static_cast<uint64_t>(Info.nFileIndexHigh) << 32 | Info.nFileIndexLow, 16);
  return Name;
}

// The name of the lock from the folder's path as our runs all spell it (the
// settings file's folder as the system gives it, the install folder as the
// updater's own path gives it), in upper case, hashed (FNV-1a) to fit.
std::wstring LockNameOfSpelling(const std::wstring& Folder) {
  std::wstring Key = Folder;
  if (Key.size() > 1 && Key.back() == L'\\' && Key[Key.size() - 2] != L':') Key.pop_back();
  ::CharUpperBuffW(Key.data(), static_cast<DWORD>(Key.size()));
  constexpr uint64_t FnvOffsetBasis = 14695981039346656037ULL, FnvPrime = 1099511628211ULL;
  uint64_t Hash = FnvOffsetBasis;
  for (wchar_t C : Key) {
    Hash = (Hash ^ static_cast<uint16_t>(C)) * FnvPrime;
  }
  std::wstring Name = L"Local\\Updater.Folder.";
  AppendHex(Name, Hash, 16);
  return Name;
}

}  // namespace

Opened<FolderHold> Win32FileSystem::LockFolder(const NativeString& Folder) {
  // A mutex in this session, named for what the folder is. A folder that
  // cannot be examined is named by its spelling, as before: it is missing (a
  // settings folder the user removed, whose write then fails for want of
  // it, as the updater never makes it), and a run that names it so meets
  // no run that found it, but for a folder made in the moment between its
  // lock and its write.
  std::wstring Name = LockNameOfFolder(Folder);
  if (Name.empty()) Name = LockNameOfSpelling(Folder);
  const HANDLE Mutex = ::CreateMutexW(nullptr, FALSE, Name.c_str());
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

namespace {

// A security descriptor the system allocated, freed when dropped.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (Value != nullptr) ::LocalFree(Value);
  }
  PSECURITY_DESCRIPTOR* Out() { return &Value; }

 private:
  PSECURITY_DESCRIPTOR Value = nullptr;
};

// Who owns a file, and the access rules it holds of its own, read as
// ReplaceFileW would carry them to a file that takes its place.
struct Security {
  Descriptor Read;
  PSID Owner = nullptr;    // within Read
  PACL Rules = nullptr;    // within Read; none: everyone may do everything
  bool Protected = false;  // inherits nothing from its folder
  bool OwnRules = false;   // protected, or with entries not inherited from the folder
};

// What a failed call that would make a new file like an old one means, by
// its error: Refused where we may not, or the system cannot (the file is then
// written in place), Failed for anything else (a full disk among them: written
// in place, the file could be cut).
Outcome NotAlike(DWORD Error) {
  return Error == ERROR_ACCESS_DENIED || Error == ERROR_PRIVILEGE_NOT_HELD ||
                 Error == ERROR_NOT_SUPPORTED || Error == ERROR_INVALID_FUNCTION
             ? Outcome::Refused
             : Outcome::Failed;
}

// Reads the owner and the access rules of the file open as File. Done, or
// why they could not be read.
Outcome ReadSecurity(HANDLE File, Security& Out) {
  SECURITY_DESCRIPTOR_CONTROL Control = 0;
  DWORD Revision = 0;
  const DWORD Error = ::GetSecurityInfo(File, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &Out.Owner, nullptr, &Out.Rules, nullptr, Out.Read.Out());
  if (Error != ERROR_SUCCESS) return NotAlike(Error);
  if (!::GetSecurityDescriptorControl(*Out.Read.Out(), &Control, &Revision))
    return NotAlike(::GetLastError());
  Out.Protected = (Control & SE_DACL_PROTECTED) != 0;
  Out.OwnRules = Out.Protected || Out.Rules == nullptr;
  for (DWORD I = 0; Out.Rules != nullptr && !Out.OwnRules && I < Out.Rules->AceCount; ++I) {
    void* Entry = nullptr;
    if (!::GetAce(Out.Rules, I, &Entry)) return NotAlike(::GetLastError());
    Out.OwnRules = (static_cast<ACE_HEADER*>(Entry)->AceFlags & INHERITED_ACE) == 0;
  }
  return Outcome::Done;
}

// Gives the new file open as New (with WRITE_DAC where Old has rules of its
// own) at Name the access rules of Old, and its owner where we may. Done,
// or why the rules could not be given.
Outcome GiveSecurity(HANDLE New, const std::wstring& Name, Security& Old) {
  Security Now;
  if (const Outcome Read = ReadSecurity(New, Now); Read != Outcome::Done) return Read;
  if (Old.Owner != nullptr && (Now.Owner == nullptr || !::EqualSid(Old.Owner, Now.Owner))) {
    // The owner where the user may give it (a group of its own that may own
    // files), through a handle of its own with that right, which sharing
    // does not deny. Where not, the new file is the user's, as a file
    // replaced by the system's ReplaceFileW is: it keeps the rules, not the
    // owner. (An unelevated administrator may not give a file to the
    // Administrators group: a file an elevated program made is then the
    // user's after the run, its rules unchanged.)
    const Handle ToOwn(Valid(::CreateFileW(
        Name.c_str(), WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (ToOwn.Get() != nullptr)
      ::SetSecurityInfo(ToOwn.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, Old.Owner, nullptr,
                        nullptr, nullptr);
  }
  // Rules all inherited from the folder, the new file has from it already.
  // Else the whole list, its inherited entries with it, marked as the
  // file's are: whether the system keeps them as given or puts in their
  // place what the folder passes on, they are the ones the file has.
  if (!Old.OwnRules) return Outcome::Done;
  const SECURITY_INFORMATION What =
      DACL_SECURITY_INFORMATION |
      (Old.Protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD Error =
      ::SetSecurityInfo(New, SE_FILE_OBJECT, What, nullptr, nullptr, Old.Rules, nullptr);
  return Error == ERROR_SUCCESS ? Outcome::Done : NotAlike(Error);
}

}  // namespace

Opened<Temporary> Win32FileSystem::CreateReplacement(const NativeString& File,
                                                     const FileFacts& Facts) {
  // What the file is beyond its bytes and attributes, read from the file
  // itself, checked to be the one Facts tell of: another file under its name
  // since it was read (or none, for a moment) is to be read again.
  const Handle Old(Valid(::CreateFileW(File.c_str(), READ_CONTROL,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (Old.Get() == nullptr) {
    const DWORD Error = ::GetLastError();
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND)
      return {Outcome::Busy, nullptr};
    // Rules that do not let the user read them: a new file could not be
    // given them, and one without them would let in whom they keep out.
    // Written in place, the file keeps them, whatever they are.
    return {NotAlike(Error), nullptr};
  }
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(Old.Get(), &Info) ||
      Info.dwVolumeSerialNumber != Facts.Volume ||
      (static_cast<uint64_t>(Info.nFileIndexHigh) << 32 | Info.nFileIndexLow) != Facts.Index)
    return {Outcome::Busy, nullptr};
  // A volume that keeps no access rules (FAT, exFAT) has none to carry.
  DWORD Flags = 0;
  const bool KeepsRules = !::GetVolumeInformationByHandleW(Old.Get(), nullptr, 0, nullptr, nullptr,
                                                           &Flags, nullptr, 0) ||
                          (Flags & FILE_PERSISTENT_ACLS) != 0;
  Security Was;
  if (KeepsRules) {
    if (const Outcome Read = ReadSecurity(Old.Get(), Was); Read != Outcome::Done)
      return {Read, nullptr};
  }

  std::wstring Name = TemporaryFor(File);
  RemoveFile(Name);  // left by a run that ended before its rename
  const DWORD Access = GENERIC_WRITE | (Was.OwnRules ? READ_CONTROL | WRITE_DAC : READ_CONTROL);
  // Made with the file's attributes (hidden, system, archive) and encrypted
  // where it is: set later, they could be refused by the rules given to it.
  constexpr DWORD AtCreation = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_ENCRYPTED;
  const DWORD Attributes = Facts.Attributes & AtCreation;
  const HANDLE Out =
      Valid(::CreateFileW(Name.c_str(), Access, 0, nullptr, CREATE_NEW,
                          Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
  // A folder whose rules let the user write the file but make no new one.
  if (Out == nullptr) return {NotAlike(::GetLastError()), nullptr};
  auto Made = std::make_unique<Win32Temporary>(Out, Name, Facts.Attributes);
  // Rules we may not set: the new file would not be the file (it is
  // removed as it is dropped).
  if (KeepsRules) {
    if (const Outcome Given = GiveSecurity(Out, Name, Was); Given != Outcome::Done)
      return {Given, nullptr};
  }
  // Encrypted, or compressed, as the file is, or it would not be the file.
  constexpr DWORD Kept = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED;
  const DWORD Now = ::GetFileAttributesW(Name.c_str());
  if (Now == INVALID_FILE_ATTRIBUTES) return {Outcome::Failed, nullptr};
  if ((Now & Kept) != (Facts.Attributes & Kept)) return {Outcome::Refused, nullptr};
  return {Outcome::Done, std::move(Made)};
}

namespace {

// Writes the bytes From to To of Pieces, taken as one run of bytes, at At +
// From in the file open as Out.
bool WriteSpan(HANDLE Out, const std::vector<std::string_view>& Pieces, uint64_t At, uint64_t From,
               uint64_t To) {
  LARGE_INTEGER Where;
  Where.QuadPart = static_cast<LONGLONG>(At + From);
  if (!::SetFilePointerEx(Out, Where, nullptr, FILE_BEGIN)) return false;
  uint64_t Offset = 0;  // of the piece, in the run of bytes
  for (const std::string_view Piece : Pieces) {
    const uint64_t Begin = std::max(From, Offset), End = std::min(To, Offset + Piece.size());
    if (Begin < End && !WriteAll(Out, Piece.substr(static_cast<size_t>(Begin - Offset),
                                                   static_cast<size_t>(End - Begin))))
      return false;
    Offset += Piece.size();
  }
  return true;
}

// Cuts the file open as Out at Length.
bool CutAt(HANDLE Out, uint64_t Length) {
  LARGE_INTEGER Where;
  Where.QuadPart = static_cast<LONGLONG>(Length);
  return ::SetFilePointerEx(Out, Where, nullptr, FILE_BEGIN) && ::SetEndOfFile(Out);
}

}  // namespace

Outcome Win32FileSystem::OverwriteInPlace(const NativeString& File, const FileFacts& Expected,
                                          uint64_t At,
                                          const std::vector<std::string_view>& Pieces) {
  // Sharing reading only, where no other program has the file open for
  // writing: none can then open it so until the write is done, and no
  // program's write falls between the check below and ours. Else opened as
  // the system's profile writer opens it, sharing writing too: refused
  // where the holder shares no writing.
  Handle Out(Valid(::CreateFileW(File.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (Out.Get() == nullptr && IsBusy(::GetLastError())) {
    Out.Reset(Valid(::CreateFileW(File.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)));
  }
  if (Out.Get() == nullptr) return IsBusy(::GetLastError()) ? Outcome::Busy : Outcome::Failed;
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(Out.Get(), &Info) ||
      Info.dwVolumeSerialNumber != Expected.Volume ||
      (static_cast<uint64_t>(Info.nFileIndexHigh) << 32 | Info.nFileIndexLow) != Expected.Index ||
      (static_cast<uint64_t>(Info.nFileSizeHigh) << 32 | Info.nFileSizeLow) != Expected.Size ||
      Since1970(Info.ftLastWriteTime) != Expected.Modified || At > Expected.Size)
    return Outcome::Failed;
  uint64_t Length = 0;
  for (const std::string_view Piece : Pieces) Length += Piece.size();
  const uint64_t Kept = Expected.Size - At;  // old bytes from At on, written over
  // A file that grows gets its new end first, past its old one: where that
  // fails (a full disk, a quota), nothing of the file has been written over
  // yet, and it is cut back to its old length.
  if (Length > Kept && !WriteSpan(Out.Get(), Pieces, At, Kept, Length)) {
    CutAt(Out.Get(), Expected.Size);
    return Outcome::Failed;
  }
  const bool Written = WriteSpan(Out.Get(), Pieces, At, 0, std::min(Length, Kept)) &&
                       (Length >= Kept || CutAt(Out.Get(), At + Length)) &&
                       ::FlushFileBuffers(Out.Get());
  return Written ? Outcome::Done : Outcome::Failed;
}

}  // namespace updater
