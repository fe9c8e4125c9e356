// The steps of a run, each over the install folder ExePath (the updater's
// own folder, ending in a path delimiter) and the target it works on. Each
// answers what happened; what the user is told of it is the run's (app/).
#pragma once

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "steps/target.h"

namespace updater {

// Restores a missing current executable from its backup copy. True where
// the user is to be told of the restore: it was tried (whether or not the
// copy was made, the program is back as far as it can be).
bool RestoreFromBackup(FileSystem& Files, const NativeString& ExePath, const Target& T);

enum class SwapOutcome { GoOn, Stop };

// Drops the old backup copy, keeps the current executable as the new backup
// and moves the staged executable into place. Stop when the old backup
// would not go: nothing else was done.
SwapOutcome SwapStaged(FileSystem& Files, const NativeString& ExePath, const Target& T);

// The settings folder, IniPath: "tolvimera" in the user's Documents folder,
// ending in a path delimiter.
NativeString SettingsFolder(const NativeString& DocumentsFolder);

// The settings file in the settings folder.
NativeString SettingsFile(const NativeString& IniPath);

// Sets the target's restart key to "N" in section "update" of the settings
// file. False where it could not be written (the file is then as it was).
[[nodiscard]] bool SetRestartKey(FileSystem& Files, const NativeString& IniPath, const Target& T,
                                 const AnsiCodePage& Ansi);

// Starts the target's current executable, with the install folder as its
// working folder, and does not wait for it.
StartResult StartTarget(System& Sys, const NativeString& ExePath, const Target& T);

}  // namespace updater
