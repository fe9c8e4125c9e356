// The file primitives everything the updater does to files is built on, one
// implementation per system: file_system_posix.cpp or file_system_win32.cpp.
// This is the only seam for files: tests wrap a real FileSystem to make an
// operation fail or to end the process before it. Each primitive does one
// thing and answers plainly; what to wait for, what to take again and in
// which order to flush is the caller's (whole_file.h, the settings write).
// What is opened, created or locked is an object that closes, removes or
// releases itself when dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/paths.h"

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
  uint32_t Links = 1;  // the names it has in all (hard links)

  bool operator==(const FileFacts&) const = default;
};

enum class Outcome {
  Done,
  Missing,  // no such file
  Busy,     // another process holds it for now: worth another try
  Refused,  // not to be done this way: the call says which way is left
  Failed,   // anything else
};

// The name a file's replacement is written under, beside it, before it is
// renamed into place.
inline NativeString TemporaryFor(const NativeString& Path) { return Path + Native(".partial"); }

// A file's bytes, read into memory of their own: they outlive the file's handle.
class Contents {
 public:
  virtual ~Contents() = default;
  virtual std::string_view View() const = 0;
};

// What the system tells of programs that had a file open for writing.
enum class Writers {
  None,     // none had it open for writing from our open until now
  Seen,     // one opened it for writing meanwhile
  Unknown,  // the system cannot tell, or was not asked
};

// A file open for reading; others may read it meanwhile and, where the system
// can refuse them, not write it. Closed when dropped.
class ReadingFile {
 public:
  virtual ~ReadingFile() = default;
  // What the system tells of the file now. False on failure.
  virtual bool Facts(FileFacts& Out) = 0;
  // All of the file, from its start to its end. None on failure, and when
  // the file is too large to hold.
  virtual std::unique_ptr<Contents> ReadAll() = 0;
  // Whether the file still holds Bytes from its start, read again from the
  // file itself.
  virtual bool StillHolds(std::string_view Bytes) = 0;
  // What the system tells of programs that had the file open for writing
  // from the open until now (with None, what was read meanwhile is a
  // version some program finished writing).
  virtual Writers WritersSinceOpened() = 0;
};

// A new file beside the one it is to replace, empty and open for writing.
// Removed when dropped, unless it has taken that file's place.
class Temporary {
 public:
  virtual ~Temporary() = default;
  // Appends Bytes. False on failure.
  virtual bool Write(std::string_view Bytes) = 0;
  // Appends all of Source (opened by the same file system), from its start.
  // False on failure, and unless exactly Size bytes were copied (the file
  // changed meanwhile), so that nothing short passes for a whole copy.
  virtual bool CopyFrom(ReadingFile& Source, uint64_t Size) = 0;
  // Its bytes on the disk. False on failure.
  virtual bool Flush() = 0;
  // Takes File's place in one step, replacing File. Busy while another
  // process holds File so that it cannot be replaced; Refused where no
  // rename may take File's name (a file mounted over it); Failed otherwise.
  // Once Done, the temporary is File and there is nothing left to remove.
  virtual Outcome Replace(const NativeString& File) = 0;
};

// Our own runs' lock on a folder, released when dropped.
class FolderHold {
 public:
  virtual ~FolderHold() = default;
};

// What an open or a lock gave: the object when Done, else why not.
template <typename Handle>
struct Opened {
  Outcome Result = Outcome::Failed;
  std::unique_ptr<Handle> Object;
};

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
  // Removes the temporary that a run of ours that ended early may have left
  // beside Path while it gave Path new contents.
  virtual void RemoveLeftovers(const NativeString& Path) = 0;
  // Deletes what a run of ours that ended while it deleted Path may have
  // left of that file (on Windows, where a deletion first moves the file to
  // a name of our own beside it); nothing else.
  virtual void FinishDeletion(const NativeString& Path) = 0;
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
  // system has no such lock.
  virtual Opened<FolderHold> LockFolder(const NativeString& Folder) = 0;

  // --- Reading a file whole ---

  // Opens File for reading. Missing; Busy while another process holds it
  // without sharing it; Failed for anything that is not a regular file.
  // With Watch, the system is asked to tell of writers while it is open
  // (WritersSinceOpened); on Linux a program that opens the file for
  // writing meanwhile then waits until it is let go.
  virtual Opened<ReadingFile> OpenForReading(const NativeString& File, bool Watch) = 0;

  // --- Writing a file ---

  // Whether we may write File, whose facts are given (a read-only file is
  // not to be replaced, as the system's profile writer refuses it).
  virtual bool MayWrite(const NativeString& File, const FileFacts& Facts) = 0;
  // Creates the temporary that is to take File's place, beside it; one left
  // by a run that ended early is removed first. With Like, the temporary
  // gets that file's attributes (and owner, where the system lets us give
  // it). None on failure.
  virtual std::unique_ptr<Temporary> CreateTemporary(const NativeString& File,
                                                     const FileFacts* Like) = 0;
  // Creates the temporary that is to take the place of File, which Facts
  // tell of, as that very file in all a user can see: its attributes or
  // permission bits, its owner and group, its access rules and its extended
  // attributes. Refused where a new file cannot be all of that (something of
  // it cannot be read or given to a new file), or where the folder takes no
  // new file: File is then to be written in place. Busy where File is no
  // longer the file Facts tell of (read it again); Failed on any other
  // failure (a full disk among them).
  virtual Opened<Temporary> CreateReplacement(const NativeString& File, const FileFacts& Facts) = 0;
  // Writes Pieces, one after the other, over File from the byte At on, and
  // cuts it there, in place, flushed: for a file that no new file can
  // replace keeping what it is, or that another program holds so that it
  // cannot be replaced but lets others write. Failed unless File is still
  // the file Expected tells of, and wherever the system's own profile writer
  // would fail too.
  virtual Outcome OverwriteInPlace(const NativeString& File, const FileFacts& Expected, uint64_t At,
                                   const std::vector<std::string_view>& Pieces) = 0;
};

}  // namespace updater
