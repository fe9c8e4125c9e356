// The file primitives on Windows.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace updater {

class Win32FileSystem : public FileSystem {
 public:
  Win32FileSystem() = default;
  ~Win32FileSystem() override;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

  bool FileExists(const NativeString& Path) override;
  bool SameFile(const NativeString& A, const NativeString& B) override;
  bool RenameFile(const NativeString& From, const NativeString& To) override;
  bool DeleteFileAt(const NativeString& Path) override;
  void RemoveLeftovers(const NativeString& Path) override;
  void FlushFile(const NativeString& Path) override;
  void FlushFolder(const NativeString& Folder) override;
  NativeString FinalPath(const NativeString& Path) override;
  Nanoseconds WallClock() override;
  Nanoseconds SteadyClock() override;
  void Pause(Nanoseconds Length) override;
  Outcome LockFolder(const NativeString& Folder) override;
  void UnlockFolder() override;
  Outcome OpenForReading(const NativeString& File) override;
  bool Facts(FileFacts& Out) override;
  bool ReadAll(std::string_view& Bytes) override;
  bool StillHolds(std::string_view Bytes) override;
  void CloseReading() override;
  AnsiCodePage CodePage() override;
  bool MayWrite(const NativeString& File, const FileFacts& Facts) override;
  bool CreateTemporary(const NativeString& File, const FileFacts* Like) override;
  bool WriteTemporary(std::string_view Bytes) override;
  bool CopyToTemporary(uint64_t Size) override;
  bool FlushTemporary() override;
  Outcome ReplaceWithTemporary(const NativeString& File) override;
  void DropTemporary() override;
  Outcome OverwriteInPlace(const NativeString& File, const FileFacts& Expected, uint64_t At,
                           const std::vector<std::string_view>& Pieces) override;

 private:
  void* Lock = nullptr;  // the mutex held (a HANDLE)
  void* Reading = nullptr;
  std::string Buffer;
  void* Temporary = nullptr;
  std::wstring TemporaryName;
  uint32_t TemporaryAttributes = 0;  // given to it once it is written; 0 for none
};

}  // namespace updater
