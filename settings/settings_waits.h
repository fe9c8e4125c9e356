// The settings file's waits, and why each is as long as it is: the settings
// write waits for other programs to leave the file alone, and for nothing
// of its own.
#pragma once

#include <chrono>

namespace updater {

// One bound on all the waiting of one settings write: for another program's
// hold on the file, for another run of ours, for the file to be left alone.
// Past it, the settings error: a user waits no longer for a program to start.
inline constexpr std::chrono::nanoseconds SettingsWriteBound = std::chrono::seconds(3);

// How long a settings file must have been left alone before a read of it is
// trusted. A program that rewrites the file in place empties it and then
// writes it (the profile writer does), or writes it and then cuts it short:
// a read that falls between the two looks whole and settled. Such a program
// is seen as long as it pauses for less than this between the two; one that
// writes without a pause this long for all of SettingsWriteBound makes the
// write fail.
inline constexpr std::chrono::nanoseconds Quiet = std::chrono::milliseconds(50);

// How long an empty settings file, or one that was there and has gone, must
// stay so before it is trusted: all of SettingsWriteBound (found empty at
// the first look, all of the wait there is). Such a file is almost never
// what its programs meant: it is the moment between the two steps of a
// program's rewrite (emptied, then written; deleted, then made anew),
// however long the program is kept from its second step.
inline constexpr std::chrono::nanoseconds EmptyQuiet = SettingsWriteBound;

// Between two reads of a file another program was writing as it was read.
inline constexpr std::chrono::nanoseconds Reread = std::chrono::milliseconds(5);

}  // namespace updater
