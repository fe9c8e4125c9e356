// The file primitives everything the updater does to files is built on, one
// implementation per system: file_system_posix.cpp or file_system_win32.cpp.
// Each does one thing and answers plainly; what to wait for, what to take
// again and in which order to flush is the caller's (whole_file.h, the
// settings write, platform.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "settings/ini_edit.h"

namespace updater {

using Nanoseconds = std::chrono::nanoseconds;

// What the system tells of an open file.
struct FileFacts {
  uint64_t Size = 0;
  Nanoseconds Modified{};  // content last written, since 1970
  Nanoseconds Changed{};   // content or status last changed, since 1970
  uint64_t Volume = 0;     // with Index: which file it is
  uint64_t Index = 0;
  uint32_t Attributes = 0;  // carried to a replacement: permission bits, or Windows' attributes
  uint32_t Owner = 0;       // user and group, where the system has them
  uint32_t Group = 0;

  bool operator==(const FileFacts&) const = default;
};

enum class Outcome {
  Done,
  Missing,  // no such file
  Busy,     // another process holds it for now: worth another try
  Failed,   // anything else
};

// The name a file's replacement is written under, beside it, before it is
// renamed into place.
inline NativeString TemporaryFor(const NativeString& Path) { return Path + Native(".partial"); }

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- Names in a folder ---

  // True when Path names an existing file that is not a folder (nor, on
  // POSIX, a FIFO, socket or device), links followed; false for anything
  // missing or that cannot be examined.
  virtual bool FileExists(const NativeString& Path) = 0;
  // True when A and B name one and the same existing file, links followed
  // (two names of it, or a link and what it leads to); false otherwise and
  // when either cannot be examined.
  virtual bool SameFile(const NativeString& A, const NativeString& B) = 0;
  // Renames From to To; never replaces an existing To. False on failure.
  virtual bool RenameFile(const NativeString& From, const NativeString& To) = 0;
  // Deletes the file at Path, and frees its name at once where the system
  // lets it (on Windows, a file that cannot be moved aside first is deleted
  // as it is, and a reader sharing its deletion may keep the name a while).
  // True only if it was deleted.
  virtual bool DeleteFileAt(const NativeString& Path) = 0;
  // Removes what a run of ours that ended early may have left beside Path:
  // the temporary its new contents were written to, and the name it was
  // moved to for its deletion.
  virtual void RemoveLeftovers(const NativeString& Path) = 0;
  // Puts the bytes of the file at Path on the disk, as far as we may (a file
  // we may not open for it is left as it is).
  virtual void FlushFile(const NativeString& Path) = 0;
  // The names in Folder, as they are now, on the disk: a rename or deletion
  // there survives a power cut once this returns. Does nothing where every
  // such change is already written through.
  virtual void FlushFolder(const NativeString& Folder) = 0;
  // The file a chain of links at Path ends at, which need not exist yet;
  // Path itself when it is no link; empty when the chain cannot be followed.
  virtual NativeString FinalPath(const NativeString& Path) = 0;

  // --- Time ---

  // The wall clock, as the system stamps file times, and a clock that never
  // goes back, for deadlines. Pause sleeps.
  virtual Nanoseconds WallClock() = 0;
  virtual Nanoseconds SteadyClock() = 0;
  virtual void Pause(Nanoseconds Length) = 0;

  // --- Our own runs ---

  // Takes the lock that our own runs, and nobody else, take on Folder; it
  // leaves no file behind. Busy while another run holds it; Failed where the
  // system has no such lock. Held until UnlockFolder or the end of the
  // process; one folder at a time.
  virtual Outcome LockFolder(const NativeString& Folder) = 0;
  virtual void UnlockFolder() = 0;

  // --- Reading a file whole ---

  // Opens File for reading: others may read it meanwhile and, where the
  // system can refuse them, not write it. Missing; Busy while another process
  // holds it without sharing it; Failed for anything that is not a regular file.
  virtual Outcome OpenForReading(const NativeString& File) = 0;
  // Of the file open for reading.
  virtual bool Facts(FileFacts& Out) = 0;
  // All of the file open for reading, from its start to its end, into memory
  // that stays valid until the next ReadAll. False on failure, and when the
  // file is too large to hold.
  virtual bool ReadAll(std::string_view& Bytes) = 0;
  // Whether the file open for reading still holds Bytes from its start,
  // read again from the file itself.
  virtual bool StillHolds(std::string_view Bytes) = 0;
  virtual void CloseReading() = 0;
  // How a file of bytes without a byte-order mark is read here: the
  // process's ANSI code page on Windows, as the system's profile reader
  // reads it; bytes elsewhere.
  virtual AnsiCodePage CodePage() = 0;

  // --- Writing a file whole ---

  // Whether we may write File, whose facts are given (a read-only file is
  // not to be replaced, as the system's profile writer refuses it).
  virtual bool MayWrite(const NativeString& File, const FileFacts& Facts) = 0;
  // Creates the temporary that is to take File's place, beside it, empty
  // and open for writing; one left by a run that ended early is removed
  // first. With Like, the temporary gets that file's attributes (and owner,
  // where the system lets us give it).
  virtual bool CreateTemporary(const NativeString& File, const FileFacts* Like) = 0;
  virtual bool WriteTemporary(std::string_view Bytes) = 0;
  // Copies the file open for reading, from its start, into the temporary.
  // False on failure, and unless exactly Size bytes were copied (the file
  // changed meanwhile), so that nothing short passes for a whole copy.
  virtual bool CopyToTemporary(uint64_t Size) = 0;
  // The temporary's bytes on the disk.
  virtual bool FlushTemporary() = 0;
  // Puts the temporary in File's place in one step, replacing File. Busy
  // while another process holds File so that it cannot be replaced.
  virtual Outcome ReplaceWithTemporary(const NativeString& File) = 0;
  // Removes a temporary that was not put in place.
  virtual void DropTemporary() = 0;
  // Writes Pieces, one after the other, over File from the byte At on, and
  // cuts it there, in place, flushed: for a file another program holds so
  // that it cannot be replaced, but lets others write. Failed unless File is
  // still the file Expected tells of, and wherever the system's own profile
  // writer would fail too.
  virtual Outcome OverwriteInPlace(const NativeString& File, const FileFacts& Expected, uint64_t At,
                                   const std::vector<std::string_view>& Pieces) = 0;
};

}  // namespace updater
