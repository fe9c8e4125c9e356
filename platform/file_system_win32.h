// The file primitives on Windows.
#pragma once

#include "platform/file_system.h"

namespace updater {

// The Windows side of FileSystem: every member here overrides a virtual of FileSystem, so the
// shared code in platform.cpp reaches it only through the FileSystem& that Platform::Files
// returns.
class Win32FileSystem : public FileSystem {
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
  // Like is optional here, being a pointer, while CreateReplacement takes its facts by reference;
  // the temporary comes back as a unique_ptr the caller owns.
  std::unique_ptr<Temporary> CreateTemporary(const NativeString& File,
                                             const FileFacts* Like) override;
  Opened<Temporary> CreateReplacement(const NativeString& File, const FileFacts& Facts) override;
  // Pieces are views, so the strings they point into must outlive the call.
  Outcome OverwriteInPlace(const NativeString& File, const FileFacts& Expected, uint64_t At,
                           const std::vector<std::string_view>& Pieces) override;
};

}  // namespace updater
