// The system's services on Linux and other POSIX systems.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace updater {

class PosixSystem : public System {
 public:
  PosixSystem(int Argc, char** Argv);

  NativeString ExecutablePath() override;
  std::vector<NativeString> Arguments() override;
  NativeString DocumentsFolder() override;
  AnsiCodePage CodePage() override;
  StartResult StartProgram(const NativeString& Program, const NativeString& Folder) override;
  void ShowNotice(std::string_view Utf8Text) override;
  void ShowError(const NativeString& Text) override;

 private:
  NativeString Self;  // the name it was started by, made absolute
  std::vector<NativeString> Args;
};

// XDG_DOCUMENTS_DIR from the text of a user-dirs.dirs file, $HOME expanded;
// empty when the file does not set it to an absolute path.
std::string DocumentsFromUserDirs(std::string_view UserDirs, std::string_view Home);

}  // namespace updater
