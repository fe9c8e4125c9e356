/*
 * Builds the settings file's path under the Documents folder and sets the target's restart key
 * there through WriteIniKey; SettingsFile expects a folder path ending in a delimiter, as
 * SettingsFolder gives.
 */
#include "settings/settings_write.h"
#include "steps/steps.h"

namespace updater {

NativeString SettingsFolder(const NativeString& DocumentsFolder) {
  return IncludeTrailingPathDelimiter(DocumentsFolder) + Native("tolvimera") + PathDelimiter;
}

// IniPath is joined as is, so a folder path without a trailing delimiter would fuse with the file
// name.
NativeString SettingsFile(const NativeString& IniPath) { return IniPath + Native("user.ini"); }

bool SetRestartKey(FileSystem& Files, const NativeString& IniPath, const Target& T,
                   const AnsiCodePage& Ansi) {
  const NativeString IniFile = SettingsFile(IniPath);  // the settings file: user.ini
  return WriteIniKey(Files, IniFile, "update", T.RestartKey(), "N", Ansi);
}

}  // namespace updater
