// What a power cut could leave of a run: the real updater run under strace,
// its file operations checked against the order the disk must see them in.
// A file's bytes survive a power cut once it is flushed (fsync); a rename or
// deletion once its folder is flushed. So: nothing is renamed into place
// before its bytes are flushed (the staged executable, which its program
// wrote, among them); no backup copy is deleted before the copy
// that replaces it is in its folder for good; the swap is in its folder for
// good before the key that says it is done, whether the key is written to a
// new file or in place; and all of it before the program is started.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/install_fixture.h"

namespace updater {
namespace {

using namespace testing;

// A file the run wrote: whether bytes of it were written since its last flush.
struct Written {
  bool Dirty = false;
};

// A rename or deletion, and where in the trace it happened.
struct NameChange {
  size_t At;
  std::string Folder;
  std::string Path;  // the name given or taken away
  bool Deletion;
};

std::string FolderOf(const std::string& Path) { return Path.substr(0, Path.rfind('/')); }

// The rules over one trace (strace -y, one process); a line for each broken.
std::vector<std::string> CheckOrder(const std::string& Trace) {
  static const std::regex Open(R"re(^openat\(.*?, "([^"]*)", ([A-Z_|]+).*\) = (\d+)<)re");
  static const std::regex Write(R"re(^(?:write|pwrite64)\((\d+)<)re");
  static const std::regex Copy(R"re(^copy_file_range\(\d+<[^>]*>, NULL, (\d+)<.*\) = [1-9])re");
  static const std::regex Flush(R"re(^f(?:data)?sync\((\d+)<([^>]*)>(?:\(deleted\))?\) = 0)re");
  static const std::regex Link(
      R"re(^linkat\(.*?, "/proc/self/fd/(\d+)", .*?, "([^"]*)".*\) = 0)re");
  static const std::regex Close(R"re(^close\((\d+)<)re");
  static const std::regex Rename(
      R"re(^rename(?:at2?)?\((?:.*?, )?"([^"]*)", (?:.*?, )?"([^"]*)".*\) = 0)re");
  static const std::regex Unlink(R"re(^unlink(?:at)?\((?:.*?, )?"([^"]*)".*\) = 0)re");
  static const std::regex Launch(R"re(^(?:clone3?|vfork)\()re");

  std::vector<std::string> Broken;
  std::map<int, std::shared_ptr<Written>> ByDescriptor;
  std::map<int, std::string> PathOf;  // every descriptor opened by name
  std::set<std::string> Flushed;      // files flushed by the run, by name
  std::map<std::string, std::shared_ptr<Written>> ByName;
  std::vector<NameChange> Changes;
  std::vector<std::pair<size_t, std::string>> FolderFlushes;  // every flush, by where it was
  size_t LaunchAt = std::string::npos;
  bool KeyWrittenInPlace = false;

  const auto FlushedBetween = [&](const std::string& Folder, size_t From, size_t To) {
    for (const auto& [At, Synced] : FolderFlushes)
      if (Synced == Folder && At > From && At < To) return true;
    return false;
  };

  std::istringstream Lines(Trace);
  std::string Line;
  for (size_t At = 0; std::getline(Lines, Line); ++At) {
    std::smatch M;
    if (std::regex_search(Line, M, Open)) {
      const int Fd = std::stoi(M[3]);
      const std::string Flags = M[2];
      PathOf[Fd] = M[1];
      ByDescriptor.erase(Fd);
      if (Flags.find("O_WRONLY") != std::string::npos ||
          Flags.find("O_RDWR") != std::string::npos) {
        ByDescriptor[Fd] = std::make_shared<Written>();
        if (Flags.find("O_TMPFILE") == std::string::npos) ByName[M[1]] = ByDescriptor[Fd];
      }
    } else if (std::regex_search(Line, M, Write) || std::regex_search(Line, M, Copy)) {
      const int Fd = std::stoi(M[1]);
      // The key written in place: the swap on the disk before it, too.
      if (PathOf[Fd].ends_with("/user.ini") && !Changes.empty() && !KeyWrittenInPlace) {
        KeyWrittenInPlace = true;
        for (const NameChange& C : Changes)
          if (!C.Deletion && !FlushedBetween(C.Folder, C.At, At))
            Broken.push_back(C.Path +
                             " was not in its folder for good before user.ini was written");
      }
      if (const auto It = ByDescriptor.find(Fd); It != ByDescriptor.end()) It->second->Dirty = true;
    } else if (std::regex_search(Line, M, Flush)) {
      const int Fd = std::stoi(M[1]);
      if (const auto It = ByDescriptor.find(Fd); It != ByDescriptor.end())
        It->second->Dirty = false;
      Flushed.insert(PathOf[Fd]);
      FolderFlushes.emplace_back(At, M[2]);
    } else if (std::regex_search(Line, M, Link)) {
      if (const auto It = ByDescriptor.find(std::stoi(M[1])); It != ByDescriptor.end())
        ByName[M[2]] = It->second;
    } else if (std::regex_search(Line, M, Close)) {
      ByDescriptor.erase(std::stoi(M[1]));
    } else if (std::regex_search(Line, M, Rename)) {
      const std::string From = M[1], To = M[2];
      const auto It = ByName.find(From);
      if (It != ByName.end() && It->second->Dirty)
        Broken.push_back(To + " was given bytes not yet flushed: " + Line);
      // A file the run did not write, put in place: the staged executable,
      // which its program may not have flushed.
      if (It == ByName.end() && (To.ends_with(".exe") || To.ends_with("/user.ini")) &&
          !Flushed.contains(From))
        Broken.push_back(To + " was given bytes the run never flushed: " + Line);
      // The swap on the disk before the key that says it is done.
      if (To.ends_with("/user.ini"))
        for (const NameChange& C : Changes)
          if (!C.Deletion && !FlushedBetween(C.Folder, C.At, At))
            Broken.push_back(C.Path + " was not in its folder for good before " + To);
      Changes.push_back({At, FolderOf(To), To, false});
    } else if (std::regex_search(Line, M, Unlink)) {
      const std::string Path = M[1];
      // What replaces a backup copy, in its folder for good before the backup goes.
      if (Path.ends_with(".exe.old"))
        for (const NameChange& C : Changes)
          if (!C.Deletion && C.Folder == FolderOf(Path) && !FlushedBetween(C.Folder, C.At, At))
            Broken.push_back(C.Path + " was not in its folder for good before " + Path +
                             " was deleted");
      Changes.push_back({At, FolderOf(Path), Path, true});
    } else if (std::regex_search(Line, M, Launch) && LaunchAt == std::string::npos) {
      LaunchAt = At;
      // Every byte the run wrote, on the disk before the program reads it.
      for (const auto& [Name, File] : ByName)
        if (File->Dirty) Broken.push_back(Name + " was not flushed before the program started");
    }
  }
  if (LaunchAt == std::string::npos) Broken.push_back("the program was never started");
  for (const NameChange& C : Changes)
    if (!C.Deletion && !FlushedBetween(C.Folder, C.At, LaunchAt))
      Broken.push_back(C.Path + " was not in its folder for good before the program started");
  return Broken;
}

class PowerCut : public EndToEnd {};

// A run that restores the executable, swaps the staged one in and sets the
// key: every write the disk must order, in one run; with user.ini replaced by
// a new file, and written in place (a second name of it elsewhere).
TEST_F(PowerCut, EveryWriteReachesTheDiskInOrder) {
  if (std::string(STRACE).empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* Name;
    bool Shared;
    std::vector<const char*> InTrace;  // what the rules are about, or they showed nothing
  };
  for (const Case& C :
       {Case{"replaced", false, {"O_TMPFILE", "fsync(", "rename(", "renameat2(", "unlink("}},
        Case{"in place",
             true,
             {"O_TMPFILE", "fsync(", "renameat2(", "unlink(", "user.ini\", O_WRONLY"}}}) {
    SCOPED_TRACE(C.Name);
    for (const std::string& Name : ListFolder(Install))
      if (Name != "updater") std::filesystem::remove(Install + "/" + Name);
    std::filesystem::remove(Settings + "/user.ini");
    Put("brelwick.exe.old", Program("old"));
    Put("brelwick.exe~", Program("new"));
    WriteFile(Settings + "/user.ini", "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=Y\r\n");
    if (C.Shared) {
      std::filesystem::remove(Root / "shared.ini");
      std::filesystem::create_hard_link(Settings + "/user.ini", Root / "shared.ini");
    }
    const std::string Trace = Root / "trace";
    RunOptions O = Options({"-y", "-qq", "-o", Trace, "-e",
                            "trace=openat,write,pwrite64,copy_file_range,fsync,fdatasync,linkat,"
                            "close,rename,renameat,renameat2,unlink,unlinkat,clone,clone3,vfork",
                            Install + "/updater", "brelwick"});
    O.Environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // no leak checker under a tracer
    const RunResult R = RunProgram(STRACE, O);
    ASSERT_EQ(R.ExitStatus, 0) << R.Errors;
    EXPECT_EQ(R.Errors, BrelwickRecovered);
    EXPECT_EQ(InstallNow(),
              (Folder{{"brelwick.exe", Program("new")}, {"brelwick.exe.old", Program("old")}}));
    EXPECT_EQ(ReadFile(Settings + "/user.ini"),
              "[ui]\r\nlang=zh\r\n[update]\r\nbrelwick_restart=N\r\n");
    const std::string Lines = ReadFile(Trace);
    for (const std::string& Rule : CheckOrder(Lines)) ADD_FAILURE() << Rule;
    for (const char* Expected : C.InTrace)
      EXPECT_NE(Lines.find(Expected), std::string::npos) << Expected << " not in the trace";
  }
}

}  // namespace
}  // namespace updater
