// The install folder as a space of states, and the rules a user relies on
// whatever state it was in and wherever a run was cut short. The rules are
// stated from what a user can see (which names hold a program, which version,
// what was shown, what was started, what user.ini holds), not from the steps.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace updater::testing {

// What one of a target's three names can hold before a run: nothing, a
// program, a folder, a FIFO, links to a program elsewhere or to nothing, and
// symbolic or hard links to another of the target's own names.
enum class Kind {
  Absent,
  File,
  ReadOnly,
  Folder,
  Fifo,
  LinkToFile,
  DanglingLink,
  LinkToCurrent,
  LinkToBackup,
  LinkToStaged,
  HardLinkToCurrent,
  HardLinkToBackup,
  HardLinkToStaged,
};
inline constexpr Kind AllKinds[] = {Kind::Absent, Kind::File,       Kind::ReadOnly,    Kind::Folder,
                                    Kind::Fifo,   Kind::LinkToFile, Kind::DanglingLink};
// Each name nothing, a program, or a link of either kind to one of the others.
inline constexpr Kind OwnLinkKinds[] = {Kind::Absent,           Kind::File,
                                        Kind::LinkToCurrent,    Kind::LinkToBackup,
                                        Kind::LinkToStaged,     Kind::HardLinkToCurrent,
                                        Kind::HardLinkToBackup, Kind::HardLinkToStaged};
const char* KindName(Kind K);

// A target's current executable, backup copy and staged executable.
struct Layout {
  Kind Current, Backup, Staged;
};
std::string Describe(const std::string& Target, const Layout& L);

// Whether a folder can hold L: no name a link to itself, and every hard link
// to a name that holds a program of its own.
bool Realizable(const Layout& L);

// Another target than Target: the next one in the updater's table, the first
// after the last (with two, the other one).
std::string OtherOf(const std::string& Target);

// What every other target holds throughout: its executable missing, its
// backup copy and a staged update there, so that every run touches it.
inline constexpr Layout OtherTarget{Kind::Absent, Kind::File, Kind::File};

// Empties Install and Outside, then lays out Target's three names as L says
// and every other target's as OtherTarget, each program a version of its own
// (links lead into Outside, where their files live).
void Lay(const std::string& Install, const std::string& Outside, const std::string& Target,
         const Layout& L);

// What a name holds, as a user sees it.
struct Entry {
  bool Folder = false;
  bool Program = false;    // a regular file, itself or at the end of a link
  std::string Content;     // a program's bytes
  std::string LinkTarget;  // where a link points; empty for anything else
  bool operator==(const Entry&) const = default;
};
// Every name in a folder.
using Tree = std::map<std::string, Entry>;
Tree Look(const std::string& Folder);

// user.ini before any run, and with a target's restart key set.
extern const std::string IniBefore;
std::string IniWithKeySet(const std::string& Target);

// What one complete run started from and left, and what it did meanwhile.
struct RunFacts {
  Tree Before;
  Tree After;
  std::string Selected;              // the target the first argument names; "" for none
  std::vector<std::string> Notices;  // texts shown, in order
  std::vector<std::string> Started;  // short names of the programs started
  std::string IniBefore;
  std::string IniAfter;
};

// The rules over one complete run (rules 3, 4 and 5). Each broken rule gives
// a line; none when all hold.
std::vector<std::string> CheckRun(const RunFacts& Run);

// The rules over a run cut short: it changed no more than a whole run may.
std::vector<std::string> CheckCutRun(const Tree& Before, const Tree& After,
                                     const std::string& Selected, const std::string& IniWas,
                                     const std::string& IniNow);

// The rules over a whole history, from the folder before the first run to the
// folder after the last (rules 1 and 2).
std::vector<std::string> CheckHistory(const Tree& Start, const Tree& End);

}  // namespace updater::testing
