// The file primitives on Windows.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/ini_edit.h"

namespace updater {

class Win32FileSystem : public FileSystem {
 public:
  Win32FileSystem() = default;
  ~Win32FileSystem() override;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

  int64_t WallClock() override;
  int64_t SteadyClock() override;
  void Pause(int64_t Nanoseconds) override;
  NativeString FinalPath(const NativeString& Path) override;
  Outcome LockFolder(const NativeString& Folder) override;
  void UnlockFolder() override;
  Outcome OpenForReading(const NativeString& File) override;
  bool Facts(FileFacts& Out) override;
  bool ReadAll(std::string_view& Bytes) override;
  bool StillHolds(std::string_view Bytes) override;
  void CloseReading() override;
  bool MayWrite(const NativeString& File, const FileFacts& Facts) override;
  bool CreateTemporary(const NativeString& File, const FileFacts* Like) override;
  bool WriteTemporary(std::string_view Bytes) override;
  bool FlushTemporary() override;
  Outcome ReplaceWithTemporary(const NativeString& File) override;
  void DropTemporary() override;
  void RemoveLeftTemporary(const NativeString& File) override;
  void FlushFolder(const NativeString& Folder) override;

 private:
  std::vector<void*> Locks;  // the mutexes held, as taken (HANDLEs; a mutex may be taken again)
  void* Reading = nullptr;
  std::string Buffer;
  void* Temporary = nullptr;
  std::wstring TemporaryName;
  uint32_t TemporaryAttributes = 0;  // given to it once it is written; 0 for none
};

// How this process's ANSI code page reads a file of bytes, as the system's
// profile reader reads it.
AnsiCodePage ProcessAnsiCodePage();

}  // namespace updater
