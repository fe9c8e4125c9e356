// The waits of the file operations below the settings write, and why each
// is as long as it is. The run waits only for other processes (another
// program holding a file, another run of ours); it never waits for its own
// work. (The settings file's own waits are in settings/settings_waits.h.)
#pragma once

#include <chrono>

namespace updater {

// For another program that holds a file the recovery copy is to replace,
// as for the settings file: it lets go within moments, or not at all.
inline constexpr std::chrono::nanoseconds CopyBound = std::chrono::seconds(3);

// For another run of ours that holds the install folder: its recovery copy
// may be of a large program, on a slow disk.
inline constexpr std::chrono::nanoseconds InstallFolderBound = std::chrono::seconds(30);

// Between two attempts at something another process holds.
inline constexpr std::chrono::nanoseconds Retry = std::chrono::milliseconds(20);

}  // namespace updater
