// The platform on Linux and other POSIX systems.
#pragma once

#include "platform/file_system_posix.h"
#include "platform/platform.h"

namespace updater {

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int Argc, char** Argv);

  NativeString ExecutablePath() override;
  std::vector<NativeString> Arguments() override;
  bool FileExists(const NativeString& Path) override;
  bool CopyFileTo(const NativeString& From, const NativeString& To) override;
  bool RenameFile(const NativeString& From, const NativeString& To) override;
  bool DeleteFileAt(const NativeString& Path) override;
  bool SameFile(const NativeString& A, const NativeString& B) override;
  bool HoldFolder(const NativeString& Folder) override;
  void ReleaseFolder() override;
  void FlushFile(const NativeString& Path) override;
  void FlushFolder(const NativeString& Folder) override;
  NativeString DocumentsFolder() override;
  void WriteIniString(const NativeString& Path, const NativeString& Section,
                      const NativeString& Key, const NativeString& Value) override;
  void OpenFile(const NativeString& File, const NativeString& Directory) override;
  void ShowNotice(std::string_view Utf8Text) override;
  void ReportUnhandledError(const std::exception& Error) override;

 protected:
  // The file primitives the copy and the settings write go through.
  virtual PosixFileSystem& FileSystemInUse() { return OwnFiles; }

 private:
  std::vector<NativeString> Args;
  PosixFileSystem OwnFiles;
};

// XDG_DOCUMENTS_DIR from the text of a user-dirs.dirs file, $HOME expanded;
// empty when the file does not set it to an absolute path.
std::string DocumentsFromUserDirs(std::string_view UserDirs, std::string_view Home);

}  // namespace updater
