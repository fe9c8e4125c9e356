// The few file primitives that writing a file whole is built on
// (settings_write.h), one implementation per system: file_system_posix.cpp
// or file_system_win32.cpp. Each does one thing and answers plainly; what to
// wait for, what to take again and in which order to flush is the caller's.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace updater {

// What the system tells of an open file.
struct FileFacts {
  uint64_t Size = 0;
  int64_t Modified = 0;  // content last written, nanoseconds since 1970
  int64_t Changed = 0;   // content or status last changed, nanoseconds since 1970
  uint64_t Volume = 0;   // with Index: which file it is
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The wall clock, as the system stamps file times, and a clock that never
  // goes back, for deadlines; both in nanoseconds. Pause sleeps.
  virtual int64_t WallClock() = 0;
  virtual int64_t SteadyClock() = 0;
  virtual void Pause(int64_t Nanoseconds) = 0;

  // The file a chain of links at Path ends at, which need not exist yet;
  // Path itself when it is no link; empty when the chain cannot be followed.
  virtual NativeString FinalPath(const NativeString& Path) = 0;

  // Takes the lock that our own runs, and nobody else, take on Folder; it
  // leaves no file behind. Busy while another run holds it; Failed where the
  // system has no such lock. Held until UnlockFolder or the end of the
  // process. Locks nest: one already held is taken again at once, and
  // UnlockFolder lets go of the latest taken.
  virtual Outcome LockFolder(const NativeString& Folder) = 0;
  virtual void UnlockFolder() = 0;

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

  // Whether we may write File, whose facts are given (a read-only file is
  // not to be replaced, as the system's profile writer refuses it).
  virtual bool MayWrite(const NativeString& File, const FileFacts& Facts) = 0;

  // Creates the temporary that is to take File's place, beside it, empty
  // and open for writing; one left by a run that ended early is removed
  // first. With Like, the temporary gets that file's attributes (and owner,
  // where the system lets us give it).
  virtual bool CreateTemporary(const NativeString& File, const FileFacts* Like) = 0;
  virtual bool WriteTemporary(std::string_view Bytes) = 0;
  // The temporary's bytes on the disk.
  virtual bool FlushTemporary() = 0;
  // Puts the temporary in File's place in one step, replacing File. Busy
  // while another process holds File so that it cannot be replaced.
  virtual Outcome ReplaceWithTemporary(const NativeString& File) = 0;
  // Removes a temporary that was not put in place.
  virtual void DropTemporary() = 0;
  // Removes the temporary for File that a run which ended before its rename
  // left behind, if there is one.
  virtual void RemoveLeftTemporary(const NativeString& File) = 0;

  // The names in Folder, as they are now, on the disk: a rename or deletion
  // there survives a power cut once this returns. Does nothing where every
  // such change is already written through.
  virtual void FlushFolder(const NativeString& Folder) = 0;
};

}  // namespace updater
