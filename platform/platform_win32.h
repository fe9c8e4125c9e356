// The platform on Windows: every string that reaches the system is UTF-16.
#pragma once

#include "platform/file_system_win32.h"
#include "platform/platform.h"

namespace updater {

class Win32Platform : public Platform {
 public:
  NativeString ExecutablePath() override;
  std::vector<NativeString> Arguments() override;
  NativeString DocumentsFolder() override;
  void OpenFile(const NativeString& File, const NativeString& Directory) override;
  void ShowNotice(std::string_view Utf8Text) override;
  void ReportUnhandledError(const std::exception& Error) override;
  FileSystem& Files() override { return OwnFiles; }

 private:
  Win32FileSystem OwnFiles;
};

// From here on, DLLs loaded on demand come from the system folder only, never
// from the program's own folder or the working folder. Looked up at run time:
// a Windows 7 without the update that added the call gets the closest it
// has, the working folder taken out of the search.
void RestrictDllSearchToSystem();

}  // namespace updater
