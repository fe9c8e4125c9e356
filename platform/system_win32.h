// The system's services on Windows: every string that reaches the system is UTF-16.
#pragma once

#include "platform/system.h"

namespace updater {

class Win32System : public System {
 public:
  NativeString ExecutablePath() override;
  std::vector<NativeString> Arguments() override;
  NativeString DocumentsFolder() override;
  AnsiCodePage CodePage() override;
  StartResult StartProgram(const NativeString& Program, const NativeString& Folder) override;
  void ShowNotice(std::string_view Utf8Text) override;
  void ShowError(const NativeString& Text) override;
};

// From here on, DLLs loaded on demand come from the system folder only, never
// from the program's own folder or the working folder. Looked up at run time:
// a Windows 7 without the update that added the call gets the closest it
// has, the working folder taken out of the search.
void RestrictDllSearchToSystem();

}  // namespace updater
