#include "tests/support/install_space.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/notices.h"

namespace updater::testing {
namespace {

const std::vector<std::string> Targets = TargetNames();

const TargetNotices& NoticesOf(const std::string& Target) {
  for (const TargetNotices& T : TargetTable)
    if (T.Name == Target) return T;
  throw std::invalid_argument("no target " + Target);
}

std::string Exe(const std::string& T) { return T + ".exe"; }
std::string Old(const std::string& T) { return T + ".exe.old"; }
std::string Staged(const std::string& T) { return T + ".exe~"; }

Entry At(const Tree& T, const std::string& Name) {
  const auto It = T.find(Name);
  return It == T.end() ? Entry{} : It->second;
}

bool IsTargetName(const std::string& Name) {
  for (const std::string& T : Targets)
    if (Name == Exe(T) || Name == Old(T) || Name == Staged(T)) return true;
  return false;
}

std::string SetKey(std::string Ini, const std::string& Target) {
  const std::string Line = Target + "_restart=";
  const size_t At = Ini.find(Line + "Y");
  if (At != std::string::npos) Ini[At + Line.size()] = 'N';
  return Ini;
}

// A run in which no target was selected, or whose swap stopped, changes
// nothing but the recovery of a missing current executable: the copy of its
// backup, or, where the copy cannot be made, nothing at all.
void CheckOnlyRecoveries(const Tree& Before, const Tree& After, std::vector<std::string>& Broken) {
  Tree Names = Before;
  Names.insert(After.begin(), After.end());
  for (const auto& [Name, Ignored] : Names) {
    const Entry Was = At(Before, Name), Is = At(After, Name);
    // A link left as it was is unchanged, whatever became of where it leads.
    if (Was == Is || (!Was.LinkTarget.empty() && Was.LinkTarget == Is.LinkTarget)) continue;
    bool Recovered = false;
    for (const std::string& T : Targets) {
      const Entry Backup = At(Before, Old(T));
      Recovered |= Name == Exe(T) && !Was.Program && Backup.Program && Is.Program &&
                   Is.LinkTarget.empty() && Is.Content == Backup.Content;
    }
    if (!Recovered) Broken.push_back("3: " + Name + " changed in a run that only recovers");
  }
}

// The kinds that lead to one of the target's own names, and which.
enum class Own { None, Current, Backup, Staged };
Own SymbolicTo(Kind K) {
  return K == Kind::LinkToCurrent  ? Own::Current
         : K == Kind::LinkToBackup ? Own::Backup
         : K == Kind::LinkToStaged ? Own::Staged
                                   : Own::None;
}
Own HardTo(Kind K) {
  return K == Kind::HardLinkToCurrent  ? Own::Current
         : K == Kind::HardLinkToBackup ? Own::Backup
         : K == Kind::HardLinkToStaged ? Own::Staged
                                       : Own::None;
}

void LayOne(const std::string& Install, const std::string& Outside, const std::string& Target,
            const Layout& L) {
  const std::pair<std::string, Kind> Names[] = {
      {Exe(Target), L.Current}, {Old(Target), L.Backup}, {Staged(Target), L.Staged}};
  const auto NameOf = [&](Own O) { return Names[static_cast<int>(O) - 1].first; };
  // Programs and folders first, then hard links to them, then symbolic links.
  for (int Pass = 0; Pass < 3; ++Pass) {
    for (const auto& [Name, K] : Names) {
      const std::string Path = Install + "/" + Name;
      // Each program distinct, so that any version can be told where it ends up.
      const std::string Version = Name + " (" + KindName(K) + ")\n";
      const bool Symbolic = SymbolicTo(K) != Own::None, Hard = HardTo(K) != Own::None;
      if (Pass != (Symbolic ? 2 : Hard ? 1 : 0)) continue;
      bool Ok = true;
      switch (K) {
        case Kind::Absent:
          break;
        case Kind::File:
        case Kind::ReadOnly:
          WriteFile(Path, Version);
          Ok = ::chmod(Path.c_str(), K == Kind::File ? 0755 : 0444) == 0;
          break;
        case Kind::Folder:
          Ok = ::mkdir(Path.c_str(), 0755) == 0;
          break;
        case Kind::Fifo:
          Ok = ::mkfifo(Path.c_str(), 0644) == 0;
          break;
        case Kind::LinkToFile:
          WriteFile(Outside + "/" + Name, Version);
          Ok = ::symlink((Outside + "/" + Name).c_str(), Path.c_str()) == 0;
          break;
        case Kind::DanglingLink:
          Ok = ::symlink((Outside + "/nowhere-" + Name).c_str(), Path.c_str()) == 0;
          break;
        case Kind::LinkToCurrent:
        case Kind::LinkToBackup:
        case Kind::LinkToStaged:
          // Relative, as a user would make it: it leads within the folder.
          Ok = ::symlink(NameOf(SymbolicTo(K)).c_str(), Path.c_str()) == 0;
          break;
        case Kind::HardLinkToCurrent:
        case Kind::HardLinkToBackup:
        case Kind::HardLinkToStaged:
          Ok = ::link((Install + "/" + NameOf(HardTo(K))).c_str(), Path.c_str()) == 0;
          break;
      }
      if (!Ok) throw std::runtime_error("cannot lay out " + Path);
    }
  }
}

}  // namespace

const char* KindName(Kind K) {
  switch (K) {
    case Kind::Absent:
      return "absent";
    case Kind::File:
      return "file";
    case Kind::ReadOnly:
      return "read-only file";
    case Kind::Folder:
      return "folder";
    case Kind::Fifo:
      return "FIFO";
    case Kind::LinkToFile:
      return "link to a file";
    case Kind::DanglingLink:
      return "dangling link";
    case Kind::LinkToCurrent:
      return "link to the current executable";
    case Kind::LinkToBackup:
      return "link to the backup copy";
    case Kind::LinkToStaged:
      return "link to the staged executable";
    case Kind::HardLinkToCurrent:
      return "hard link of the current executable";
    case Kind::HardLinkToBackup:
      return "hard link of the backup copy";
    case Kind::HardLinkToStaged:
      return "hard link of the staged executable";
  }
  return "?";
}

bool Realizable(const Layout& L) {
  const Kind Kinds[] = {L.Current, L.Backup, L.Staged};
  for (int I = 0; I < 3; ++I) {
    const Own Self = static_cast<Own>(I + 1);
    if (SymbolicTo(Kinds[I]) == Self || HardTo(Kinds[I]) == Self) return false;
    const Own To = HardTo(Kinds[I]);
    if (To != Own::None) {
      const Kind Target = Kinds[static_cast<int>(To) - 1];
      if (Target != Kind::File && Target != Kind::ReadOnly) return false;
    }
  }
  return true;
}

std::string Describe(const std::string& Target, const Layout& L) {
  return Exe(Target) + " " + KindName(L.Current) + ", " + Old(Target) + " " + KindName(L.Backup) +
         ", " + Staged(Target) + " " + KindName(L.Staged);
}

std::string OtherOf(const std::string& Target) {
  const auto It = std::find(Targets.begin(), Targets.end(), Target);
  if (It == Targets.end()) throw std::invalid_argument("no target " + Target);
  return std::next(It) == Targets.end() ? Targets.front() : *std::next(It);
}

void Lay(const std::string& Install, const std::string& Outside, const std::string& Target,
         const Layout& L) {
  for (const std::string& Folder : {Install, Outside})
    for (const std::string& Name : ListFolder(Folder)) {
      const std::string Path = Folder + "/" + Name;
      ::chmod(Path.c_str(), 0755);
      std::filesystem::remove_all(Path);
    }
  LayOne(Install, Outside, Target, L);
  for (const std::string& Other : Targets)
    if (Other != Target) LayOne(Install, Outside, Other, OtherTarget);
}

Tree Look(const std::string& Folder) {
  Tree Out;
  for (const std::string& Name : ListFolder(Folder)) {
    const std::string Path = Folder + "/" + Name;
    Entry E;
    struct stat Info;
    if (::lstat(Path.c_str(), &Info) == 0 && S_ISLNK(Info.st_mode)) {
      std::string Target(4096, '\0');
      const ssize_t Length = ::readlink(Path.c_str(), Target.data(), Target.size());
      Target.resize(Length > 0 ? static_cast<size_t>(Length) : 0);
      E.LinkTarget = Target;
    }
    if (::stat(Path.c_str(), &Info) == 0) {
      E.Folder = S_ISDIR(Info.st_mode);
      E.Program = S_ISREG(Info.st_mode);
      if (E.Program) E.Content = ReadFile(Path);
    }
    Out[Name] = E;
  }
  return Out;
}

const std::string IniBefore = [] {
  std::string Ini = "[update]\r\n";
  for (const std::string& T : Targets) Ini += T + "_restart=Y\r\n";
  return Ini;
}();

std::string IniWithKeySet(const std::string& Target) { return SetKey(IniBefore, Target); }

std::vector<std::string> CheckRun(const RunFacts& Run) {
  std::vector<std::string> Broken;

  // 4. The user is told exactly what happened. A recovery notice for each
  // target, in table order, whose current executable was not a program while
  // its backup copy was; then the deletion-failure notice, if the run stopped
  // for it. Narrowed: where a folder holds the executable's name, the copy
  // cannot be made, and the user is still told (the updater tells either way).
  std::vector<std::string> Recoveries;
  for (const std::string& T : Targets) {
    const Entry Current = At(Run.Before, Exe(T)), Backup = At(Run.Before, Old(T));
    if (Current.Program || !Backup.Program) continue;
    Recoveries.push_back(NoticesOf(T).Recovery);
    // The restored version is the program now, or, rotated on by this run's
    // swap, its backup copy.
    const Entry Now = At(Run.After, Exe(T)), NowBackup = At(Run.After, Old(T));
    const bool Kept =
        (Now.Program && Now.Content == Backup.Content) ||
        (T == Run.Selected && NowBackup.Program && NowBackup.Content == Backup.Content);
    if (!Current.Folder && !Kept) Broken.push_back("4: " + T + " announced as restored but is not");
  }
  std::vector<std::string> Shown = Run.Notices;
  const bool Stopped = !Run.Selected.empty() && !Shown.empty() &&
                       Shown.back() == NoticesOf(Run.Selected).DeletionFailure;
  if (Stopped) Shown.pop_back();
  if (Shown != Recoveries) Broken.push_back("4: the notices are not those the folder called for");

  // The deletion-failure notice comes exactly when the run stopped: a run
  // that goes on sets the key and starts the program; one that stops, or
  // selects nothing, does neither (5: user.ini is written only past the swap).
  const bool WentOn = !Run.Selected.empty() && !Stopped;
  const std::vector<std::string> Starts =
      WentOn ? std::vector<std::string>{Run.Selected} : std::vector<std::string>{};
  if (Run.Started != Starts) Broken.push_back("4: the programs started do not match the notices");
  const std::string Ini = WentOn ? SetKey(Run.IniBefore, Run.Selected) : Run.IniBefore;
  if (Run.IniAfter != Ini) Broken.push_back("5: user.ini is not what the run calls for");

  // 3. Nothing happens for nothing.
  if (!WentOn) CheckOnlyRecoveries(Run.Before, Run.After, Broken);
  return Broken;
}

std::vector<std::string> CheckCutRun(const Tree& Before, const Tree& After,
                                     const std::string& Selected, const std::string& IniWas,
                                     const std::string& IniNow) {
  std::vector<std::string> Broken;
  if (Selected.empty()) CheckOnlyRecoveries(Before, After, Broken);
  // 5. user.ini holds the old bytes or the old bytes with the one key set.
  if (IniNow != IniWas && (Selected.empty() || IniNow != SetKey(IniWas, Selected)))
    Broken.push_back("5: user.ini is neither as it was nor with the key set");
  return Broken;
}

std::vector<std::string> CheckHistory(const Tree& Start, const Tree& End) {
  std::vector<std::string> Broken;
  std::vector<std::string> Versions;
  for (const auto& [Name, E] : Start)
    if (IsTargetName(Name) && E.Program) Versions.push_back(E.Content);

  for (const std::string& T : Targets) {
    // 1. No version is lost: where there was a program, under the current
    // name or as the backup copy, the current name holds one afterwards.
    // Narrowed: a folder under the current name is the user's, neither
    // replaced nor removed; beside it, the backup copy must still be a program.
    if (!At(Start, Exe(T)).Program && !At(Start, Old(T)).Program) continue;
    if (At(End, Exe(T)).Program) continue;
    const bool FolderThere = At(Start, Exe(T)).Folder || At(End, Exe(T)).Folder;
    if (!FolderThere || !At(End, Old(T)).Program)
      Broken.push_back("1: " + T + " has no program left");
  }
  // 2. No version is changed, and nothing is left behind.
  for (const auto& [Name, E] : End) {
    if (!IsTargetName(Name)) {
      if (!Start.contains(Name)) Broken.push_back("2: " + Name + " was left in the folder");
    } else if (E.Program &&
               std::find(Versions.begin(), Versions.end(), E.Content) == Versions.end()) {
      Broken.push_back("2: " + Name + " holds no version that was there");
    }
  }
  return Broken;
}

}  // namespace updater::testing
