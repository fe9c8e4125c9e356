// The platform on Linux and other POSIX systems.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system_posix.h"
#include "platform/platform.h"

namespace updater {

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int Argc, char** Argv);

  NativeString ExecutablePath() override;
  std::vector<NativeString> Arguments() override;
  NativeString DocumentsFolder() override;
  void OpenFile(const NativeString& File, const NativeString& Directory) override;
  void ShowNotice(std::string_view Utf8Text) override;
  void ReportUnhandledError(const std::exception& Error) override;
  FileSystem& Files() override { return OwnFiles; }

 private:
  NativeString Self;  // the name it was started by, made absolute
  std::vector<NativeString> Args;
  PosixFileSystem OwnFiles;
};

// XDG_DOCUMENTS_DIR from the text of a user-dirs.dirs file, $HOME expanded;
// empty when the file does not set it to an absolute path.
std::string DocumentsFromUserDirs(std::string_view UserDirs, std::string_view Home);

}  // namespace updater
