#include "tests/support/wine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "tests/support/files.h"

namespace updater::testing {
namespace {

// Who Wine runs as: -1 for the test's own user, else that user and group id,
// each with a prefix and home of its own.
int WineUser = -1;

std::string Own(const std::string& Name) {
  std::string Path = std::string(WINE_ROOT) + "/" + Name;
  if (WineUser >= 0) {
    Path += '-';
    Path += std::to_string(WineUser);
  }
  return Path;
}
std::string Prefix() { return Own("prefix"); }
std::string Home() { return Own("home"); }

// Debug: which of Wine's trace channels to turn on.
std::vector<std::string> BaseEnvironment(const std::string& Debug = "-all") {
  // No display: message boxes return at once. No Gecko or Mono prompts.
  return {
      "WINEPREFIX=" + Prefix(),           "HOME=" + Home(),    "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
      "WINEDLLOVERRIDES=mscoree,mshtml=", "WINEDEBUG=" + Debug};
}

// No Wine call may hang a test run: past this, it is ended with all it started.
constexpr int WineSeconds = 300;

// Every Wine process starts with its memory laid out the same each run
// (FixedAddresses). Debian's Wine loader has no preloader to hold the
// addresses a Windows process must have: with the kernel's randomization its
// heap may start anywhere in the gigabyte above the loader, now and then just
// below the shared data every Windows process maps at 0x7ffe0000, and that
// process fails to start ("failed to map the shared user data", seen once
// in a run of the test command).

RunResult Wine(const std::vector<std::string>& Arguments, std::vector<std::string> Environment,
               const std::function<bool()>& KillWhen = {}, long long FileSizeLimit = -1) {
  RunOptions Options;
  Options.Arguments = Arguments;
  Options.Environment = std::move(Environment);
  Options.User = WineUser;
  Options.Seconds = WineSeconds;
  Options.KillWhen = KillWhen;
  Options.FileSizeLimit = FileSizeLimit;
  Options.FixedAddresses = true;
  const RunResult R = RunProgram(WINE_LOADER, Options);
  // Ending the run's process group leaves what it started through Wine
  // (those are no children of it): whatever hung goes with the prefix's
  // wineserver, and the next test finds the prefix idle.
  if (R.TimedOut) EndWineServer();
  return R;
}

void RunWineServer(const std::string& Argument) {
  RunOptions Options;
  Options.Arguments = {Argument};
  Options.Environment = BaseEnvironment();
  Options.User = WineUser;
  Options.Seconds = WineSeconds;
  const std::string Loader = WINE_LOADER;
  RunProgram(Loader.substr(0, Loader.rfind('/')) + "/wineserver", Options);
}

std::string PrefixUser() {
  for (const std::string& Name : ListFolder(Prefix() + "/drive_c/users"))
    if (Name != "Public") return Name;
  throw std::runtime_error("the Wine prefix has no user folder");
}

}  // namespace

void UseWineAs(int User) { WineUser = User; }

void HandToWineUser(const std::string& Path) {
  if (WineUser >= 0 &&
      ::chown(Path.c_str(), static_cast<uid_t>(WineUser), static_cast<gid_t>(WineUser)) != 0)
    throw std::runtime_error("cannot hand " + Path + " to the user");
}

void PrepareWine() {
  ::mkdir(WINE_ROOT, 0755);
  for (const std::string& Folder : {Home(), Prefix()}) {
    ::mkdir(Folder.c_str(), 0755);
    HandToWineUser(Folder);  // Wine takes a prefix only from its owner
  }
  const int Lock =
      ::open((std::string(WINE_ROOT) + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ::flock(Lock, LOCK_EX);
  // A test ended from outside (ctest's time limit) leaves what it started
  // through Wine running: those are no children of it, and one holding a
  // lock or a file would fail the tests after it. A test program marks the
  // prefix it uses while it lives, holding a lock on the mark, and empties
  // the mark when it exits; a mark that tells of a program no lock holds any
  // more was left by one that never came to its end, and the prefix's
  // processes go. (Another test program still using the prefix holds its
  // lock: its processes stay.)
  static std::map<std::string, int> Marks;  // by path, the descriptor holding its lock
  const std::string Mark = Own("in-use");
  if (!Marks.contains(Mark)) {
    const int Held = ::open(Mark.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (Held < 0) throw std::runtime_error("cannot open " + Mark);
    struct stat Info;
    if (::flock(Held, LOCK_EX | LOCK_NB) == 0 && ::fstat(Held, &Info) == 0 && Info.st_size > 0)
      EndWineServer();
    if (::pwrite(Held, "in use\n", 7, 0) != 7) throw std::runtime_error("cannot write " + Mark);
    ::flock(Held, LOCK_SH);
    Marks[Mark] = Held;
    if (Marks.size() == 1)
      std::atexit([] {
        // Emptied where none other uses the prefix. (Left as it is, the next
        // test program ends the prefix's processes, needlessly.)
        for (const auto& [Path, Kept] : Marks)
          if (::flock(Kept, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(Kept, 0) != 0) continue;
      });
  }
  // Trace the notices, the launch, the file services that decide what a
  // power cut leaves, and the run's pauses: the full relay trace runs to a
  // million lines a run.
  const std::string Traced =
      "user32.MessageBoxW;shell32.ShellExecuteW;kernel32.CreateFileW;kernel32.WriteFile;"
      "kernel32.FlushFileBuffers;kernel32.MoveFileExW;kernel32.DeleteFileW;kernel32.Sleep";
  // Debian's Wine looks for its own fonts at "<data folder>\../fonts", a name
  // no NT path can have ('/' is no separator there), so it never reads those
  // fonts-wine installs. Without Marlett, whose "r" is the close button's
  // cross, the caption shows the letter. Wine reads the folders in its font
  // Path as it would its own.
  const std::string Fonts = WindowsPath(WINE_FONTS);
  const std::string AeDebug = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
  // The ready mark records what the prefix was given, and by which Wine: the
  // first Wine program after an upgrade updates the prefix, here, not a test
  // run under a file-size limit that would end the update part way.
  RunOptions Version;
  Version.Arguments = {"--version"};
  Version.Environment = BaseEnvironment();
  Version.Seconds = WineSeconds;
  const std::string Given =
      Traced + "\n" + Fonts + "\nno debugger\n" + RunProgram(WINE_LOADER, Version).Output;
  const std::string Ready = Own("ready");
  if (!Exists(Ready) || ReadFile(Ready) != Given) {
    if (!Exists(Prefix() + "/system.reg") &&
        Wine({"wineboot", "-i"}, BaseEnvironment()).ExitStatus != 0)
      throw std::runtime_error("wineboot failed");
    const auto Set = [](const std::string& Key, const std::string& Name, const std::string& Value) {
      const RunResult Reg = Wine({"reg", "add", Key, "/v", Name, "/t", "REG_SZ", "/d", Value, "/f"},
                                 BaseEnvironment());
      if (Reg.ExitStatus != 0) throw std::runtime_error("reg add failed: " + Reg.Errors);
    };
    Set("HKCU\\Software\\Wine\\Debug", "RelayInclude", Traced);
    // No debugger for a program that crashes (Wine's default starts winedbg,
    // which can hang and hold every later run in the prefix): with no
    // debugger named and Auto set, the program ends at once, as one on
    // Windows with error reporting off.
    Set(AeDebug, "Debugger", "");
    Set(AeDebug, "Auto", "1");
    Set("HKCU\\Software\\Wine\\Fonts", "Path", Fonts);
    WriteFile(Ready, Given);
  }
  // One wineserver for all runs saves a second a start.
  RunWineServer("-p10");
  ::close(Lock);
}

std::string Locales(const std::string& Name) {
  const std::string Root = std::string(WINE_ROOT) + "/locale";
  const std::string Locale = Root + "/" + Name + ".UTF-8";
  if (!Exists(Locale + "/LC_CTYPE")) {
    ::mkdir(Root.c_str(), 0755);
    RunOptions Options;
    Options.Arguments = {"-i", Name, "-f", "UTF-8", Locale};
    Options.Environment = {"PATH=/usr/bin:/bin"};
    Options.Seconds = 120;
    RunProgram("/usr/bin/localedef", Options);
    if (!Exists(Locale + "/LC_CTYPE")) throw std::runtime_error("localedef made no " + Name);
  }
  return Root;
}

RunResult RunOnDesktop(const Display& Screen, const std::vector<std::string>& Extra, int Seconds) {
  // Wine's errors besides the trace: a failed display test shows them.
  std::vector<std::string> Environment = BaseEnvironment("-all,err+all,+relay");
  std::erase_if(Environment, [](const std::string& E) { return E.starts_with("LANG="); });
  Environment.insert(Environment.end(),
                     {Screen.Variable(), "LANG=zh_CN.UTF-8", "LOCPATH=" + Locales("zh_CN")});
  Environment.insert(Environment.end(), Extra.begin(), Extra.end());
  RunOptions Options;
  Options.Arguments = {"explorer", "/desktop=updater,1280x1024", WINDOWS_UI_DRIVER};
  Options.Environment = std::move(Environment);
  Options.User = WineUser;
  Options.Seconds = Seconds;
  Options.FixedAddresses = true;
  const RunResult R = RunProgram(WINE_LOADER, Options);
  if (R.TimedOut) EndWineServer();
  return R;
}

void EndWineServer() {
  RunWineServer("-k");
  RunWineServer("-w");  // gone before anyone starts the next one
}

Display::Display() {
  int Pipe[2];
  if (::pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    ::close(Pipe[0]);
    const int Null = ::open("/dev/null", O_RDWR);
    ::dup2(Null, 0);
    ::dup2(Null, 1);
    ::dup2(Null, 2);
    const std::string Fd = std::to_string(Pipe[1]);
    ::execl(XVFB, "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(Pipe[1]);
  // Xvfb writes the display number it took once it is ready for clients.
  pollfd Ready{Pipe[0], POLLIN, 0};
  char Buffer[32] = {};
  while (Number.empty() || Number.back() != '\n') {
    if (::poll(&Ready, 1, 20000) != 1) break;
    const ssize_t Got = ::read(Pipe[0], Buffer, sizeof Buffer);
    if (Got <= 0) break;
    Number.append(Buffer, static_cast<size_t>(Got));
  }
  ::close(Pipe[0]);
  if (Number.empty() || Number.back() != '\n') {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  Number.pop_back();
}

Display::~Display() {
  ::kill(Pid, SIGTERM);
  ::waitpid(Pid, nullptr, 0);
}

std::string WindowsPath(const std::string& UnixPath) {
  std::string Path = "Z:" + UnixPath;
  for (char& C : Path)
    if (C == '/') C = '\\';
  return Path;
}

std::string WineDocuments() { return Prefix() + "/drive_c/users/" + PrefixUser() + "/Documents"; }

std::string WineDocumentsWindowsPath() { return "C:\\users\\" + PrefixUser() + "\\Documents"; }

RunResult RunUnderWine(const std::string& Program, const std::string& CommandLine,
                       const std::string& WorkingFolder, const std::vector<std::string>& Extra,
                       const std::function<bool()>& KillWhen, long long FileSizeLimit) {
  std::vector<std::string> Environment = BaseEnvironment("-all,+relay");
  Environment.push_back("LAUNCH_PROGRAM=" + WindowsPath(Program));
  Environment.push_back("LAUNCH_COMMAND_LINE=" + CommandLine);
  Environment.push_back("LAUNCH_DIRECTORY=" + WindowsPath(WorkingFolder));
  for (const std::string& Setting : Extra) {
    const std::string Name = Setting.substr(0, Setting.find('=') + 1);
    std::erase_if(Environment, [&](const std::string& E) { return E.starts_with(Name); });
    Environment.push_back(Setting);
  }
  // A wineserver this run started would be held to the limit, and saving the
  // registry could end it: one is started first without it (or found up).
  if (FileSizeLimit >= 0) RunWineServer("-p10");
  return Wine({WINE_LAUNCHER}, Environment, KillWhen, FileSizeLimit);
}

namespace {

void AppendUtf8(std::string& Out, unsigned Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// Reads a traced wide string, L"…", at Pos; leaves Pos after it.
std::string TracedString(const std::string& Line, size_t& Pos) {
  Pos = Line.find("L\"", Pos);
  if (Pos == std::string::npos) throw std::runtime_error("no string in " + Line);
  Pos += 2;
  std::string Out;
  while (Pos < Line.size() && Line[Pos] != '"') {
    if (Line[Pos] != '\\') {
      Out += Line[Pos++];
      continue;
    }
    const char Next = Line[Pos + 1];
    if (Next == 'n' || Next == 'r' || Next == 't' || Next == '\\' || Next == '"') {
      Out += Next == 'n' ? '\n' : Next == 'r' ? '\r' : Next == 't' ? '\t' : Next;
      Pos += 2;
    } else {  // \xxxx: four hex digits, no separator after them
      AppendUtf8(Out, static_cast<unsigned>(std::stoul(Line.substr(Pos + 1, 4), nullptr, 16)));
      Pos += 5;
    }
  }
  ++Pos;
  return Out;
}

}  // namespace

std::vector<std::string> ShellExecuteFiles(const std::string& Trace) {
  std::vector<std::string> Files;
  const std::string Marker = ":Call shell32.ShellExecuteW(";
  for (size_t At = Trace.find(Marker); At != std::string::npos; At = Trace.find(Marker, At + 1)) {
    const std::string Line = Trace.substr(At, Trace.find('\n', At) - At);
    size_t Pos = Marker.size();
    TracedString(Line, Pos);  // the operation
    Files.push_back(TracedString(Line, Pos));
  }
  return Files;
}

std::vector<MessageBoxCall> MessageBoxCalls(const std::string& Trace) {
  std::vector<MessageBoxCall> Calls;
  const std::string Marker = ":Call user32.MessageBoxW(";
  for (size_t At = Trace.find(Marker); At != std::string::npos; At = Trace.find(Marker, At + 1)) {
    const std::string Line = Trace.substr(At, Trace.find('\n', At) - At);
    MessageBoxCall Call;
    size_t Pos = Marker.size();
    Call.Owner = Line.substr(Pos, Line.find(',', Pos) - Pos);
    Call.Text = TracedString(Line, Pos);
    Call.Caption = TracedString(Line, Pos);
    Call.Flags =
        static_cast<unsigned>(std::stoul(Line.substr(Line.find(',', Pos) + 1), nullptr, 16));
    Calls.push_back(Call);
  }
  return Calls;
}

std::vector<TracedCall> FileCalls(const std::string& Trace) {
  std::vector<TracedCall> Calls;
  // Calls not yet returned, by the thread that made them.
  std::map<std::string, std::vector<size_t>> Pending;
  size_t At = 0;
  for (size_t End; At < Trace.size(); At = End + 1) {
    End = std::min(Trace.find('\n', At), Trace.size());
    const std::string Line = Trace.substr(At, End - At);
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    const std::string Thread = Line.substr(0, Colon);
    if (Line.compare(Colon, 15, ":Call KERNEL32.") == 0) {
      TracedCall Call;
      const size_t Open = Line.find('(', Colon);
      Call.Function = Line.substr(Colon + 15, Open - Colon - 15);
      size_t Pos = Open + 1;
      while (Pos < Line.size() && Line[Pos] != ')') {
        const size_t Next = Line.find_first_of(",)", Pos);
        const size_t Quote = Line.find("L\"", Pos);
        if (Quote != std::string::npos && Quote < Next) {
          Call.Arguments.push_back(TracedString(Line, Pos));
        } else {
          Call.Arguments.push_back(Line.substr(Pos, Next - Pos));
          Pos = Next;
        }
        if (Pos < Line.size() && Line[Pos] == ',') ++Pos;
      }
      Pending[Thread].push_back(Calls.size());
      Calls.push_back(std::move(Call));
    } else if (Line.compare(Colon, 15, ":Ret  KERNEL32.") == 0 && !Pending[Thread].empty()) {
      const size_t Value = Line.find("retval=");
      if (Value != std::string::npos)
        Calls[Pending[Thread].back()].Result =
            Line.substr(Value + 7, Line.find(' ', Value) - Value - 7);
      Pending[Thread].pop_back();
    }
  }
  return Calls;
}

}  // namespace updater::testing
