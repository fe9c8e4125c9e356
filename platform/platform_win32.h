// The platform on Windows: every string that reaches the system is UTF-16.
#pragma once

#include "platform/file_system_win32.h"
#include "platform/platform.h"

namespace updater {

class Win32Platform : public Platform {
 public:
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

 private:
  Win32FileSystem Files;
};

// From here on, DLLs loaded on demand come from the system folder only, never
// from the program's own folder or the working folder. Looked up at run time:
// a Windows 7 without the update that added the call gets the closest it
// has, the working folder taken out of the search.
void RestrictDllSearchToSystem();

}  // namespace updater
