// The file primitives on Linux and other POSIX systems, and the small
// descriptor and memory holders the POSIX platform is built from.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace updater {

// Closes a descriptor when it goes out of scope, unless it was closed on purpose.
class Fd {
 public:
  explicit Fd(int Descriptor = -1) : Value(Descriptor) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& Other) noexcept : Value(Other.Value) { Other.Value = -1; }
  Fd& operator=(Fd&& Other) noexcept;
  ~Fd();
  int Get() const { return Value; }
  bool Valid() const { return Value >= 0; }
  // Closes now and answers whether everything written reached the file.
  bool Close();

 private:
  int Value;
};

// A file's bytes, read straight into one block of fresh pages: no zero-fill
// by us, and huge pages where the kernel has them, so that reading a large
// settings file costs few page faults.
class FileBytes : public Contents {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() override { Release(); }

  std::string_view View() const override { return std::string_view(Data, Size); }
  // Reads In from its start to its end, in place of what was read before;
  // Hint is its expected size. False on failure, and when the file is too
  // large to hold.
  bool ReadAll(int In, uint64_t Hint);

 private:
  bool Grow(size_t Wanted);
  void Release();

  char* Data = nullptr;
  size_t Capacity = 0;
  size_t Size = 0;
};

// Opens Path for reading without ever blocking on it (a FIFO named like a
// file would wait for a writer forever): a regular file, or an invalid Fd,
// with its status in Info.
Fd OpenRegular(const std::string& Path, struct stat& Info);

class PosixFileSystem : public FileSystem {
 public:
  bool FileExists(const NativeString& Path) override;
  bool SameFile(const NativeString& A, const NativeString& B) override;
  bool RenameFile(const NativeString& From, const NativeString& To) override;
  bool DeleteFileAt(const NativeString& Path) override;
  void RemoveLeftovers(const NativeString& Path) override;
  void FinishDeletion(const NativeString& Path) override;
  void FlushFile(const NativeString& Path) override;
  void FlushFolder(const NativeString& Folder) override;
  NativeString FinalPath(const NativeString& Path) override;
  Nanoseconds WallClock() override;
  Nanoseconds SteadyClock() override;
  void Pause(Nanoseconds Length) override;
  Opened<FolderHold> LockFolder(const NativeString& Folder) override;
  Opened<ReadingFile> OpenForReading(const NativeString& File, bool Watch) override;
  bool MayWrite(const NativeString& File, const FileFacts& Facts) override;
  std::unique_ptr<Temporary> CreateTemporary(const NativeString& File,
                                             const FileFacts* Like) override;
  Opened<Temporary> CreateReplacement(const NativeString& File, const FileFacts& Facts) override;
  Outcome OverwriteInPlace(const NativeString& File, const FileFacts& Expected, uint64_t At,
                           const std::vector<std::string_view>& Pieces) override;
};

}  // namespace updater
