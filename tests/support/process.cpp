/*
 * Runs programs as child processes for the tests and reports how they ended. RunProgram forks,
 * points standard input at /dev/null and standard output and error at capture files, applies each
 * setup step the RunOptions ask for, then execs the program; the parent waits, killing on a
 * deadline or on KillWhen, and reads the captures back. RunTogether holds several RunProgram calls
 * at a ready/gate pipe pair so they start at once. WithFileSizeLimit and WithAddressSpaceLeft run
 * a body in a limited child, and WaitForRecords polls a folder of records.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/support/files.h"

namespace updater::testing {

namespace {

// Changes to Folder one component at a time, so it may be longer than PATH_MAX.
bool ChangeFolder(const std::string& Folder) {
  if (::chdir(Folder.c_str()) == 0) return true;
  // The piecewise walk is tried only for an absolute path that failed for being too long; any
  // other failure is final.
  if (errno != ENAMETOOLONG || Folder.empty() || Folder.front() != '/' || ::chdir("/") != 0)
    return false;
  for (size_t Start = 1; Start < Folder.size();) {
    const size_t End = std::min(Folder.find('/', Start), Folder.size());
    // End > Start skips empty components, so "/a//b" changes to "a", skips the empty part between
    // the slashes, then changes to "b".
    if (End > Start && ::chdir(Folder.substr(Start, End - Start).c_str()) != 0) return false;
    Start = End + 1;
  }
  return true;
}

}  // namespace

namespace {

// Runs Body in a child process once Limit has limited it; answers Body's
// result (false when it threw).
bool InChild(const std::function<void()>& Limit, const std::function<bool()>& Body) {
  const pid_t Child = ::fork();
  // _exit skips atexit handlers and stdio flushing, so the child does not repeat the parent's
  // cleanup.
  if (Child == 0) {
    Limit();
    bool Result = false;
    try {
      Result = Body();
    } catch (...) {
    }
    ::_exit(Result ? 0 : 1);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  // A child ended by a signal counts as failure, as does a nonzero exit.
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

}  // namespace

bool WithFileSizeLimit(unsigned long long Limit, const std::function<bool()>& Body) {
  return InChild(
      [Limit] {
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
        // child.
        const rlimit Cap{Limit, Limit};
        ::setrlimit(RLIMIT_FSIZE, &Cap);
        ::signal(SIGXFSZ, SIG_IGN);
      },
      Body);
}

bool WithAddressSpaceLeft(unsigned long long Bytes, const std::function<bool()>& Body) {
  return InChild(
      [Bytes] {
        std::ifstream Status("/proc/self/status");
        unsigned long long Mapped = 0;
        for (std::string Line; std::getline(Status, Line);)
          if (Line.starts_with("VmSize:")) Mapped = std::stoull(Line.substr(7)) << 10;
        const rlimit Cap{Mapped + Bytes, Mapped + Bytes};
        ::setrlimit(RLIMIT_AS, &Cap);
      },
      Body);
}

RunResult RunProgram(const std::string& Program, const RunOptions& Options) {
  // The capture folder is removed when RunProgram returns, after both files are read.
  TempDir Capture;
  const std::string OutPath = Capture / "out";
  const std::string ErrPath = Capture / "err";

  std::vector<std::string> Argv{Program};
  Argv.insert(Argv.end(), Options.Arguments.begin(), Options.Arguments.end());
  std::vector<char*> ArgvPointers;
  for (std::string& A : Argv) ArgvPointers.push_back(A.data());
  ArgvPointers.push_back(nullptr);
  // Options is const, so the environment is copied to get writable char pointers for execve.
  std::vector<std::string> Env = Options.Environment;
  std::vector<char*> EnvPointers;
  for (std::string& E : Env) EnvPointers.push_back(E.data());
  EnvPointers.push_back(nullptr);

  // Whatever the program starts and leaves behind becomes ours when it ends,
  // to be counted: a sure answer to "was anything started", without waiting
  // for a while and hoping.
  if (Options.CountStarted && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    throw std::runtime_error("cannot adopt what the program leaves behind");
  const pid_t Child = ::fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    // A group of its own, to be ended whole.
    if (Options.Seconds > 0 || Options.KillWhen) ::setpgid(0, 0);
    const int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int Err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int Null = ::open("/dev/null", O_RDONLY);
    // Each setup failure exits with its own status (119 to 127), telling apart which step went
    // wrong.
    if (Out < 0 || Err < 0 || Null < 0) ::_exit(125);
    ::dup2(Null, 0);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    // The program gets only what a test asks for.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    int Pipe[2];
    // Standard error becomes a pipe with no reader, so the program's writes to it fail; the err
    // capture stays empty.
    if (Options.ErrorsToClosedPipe &&
        (::pipe(Pipe) != 0 || ::close(Pipe[0]) != 0 || ::dup2(Pipe[1], 2) != 2)) {
      ::_exit(121);
    }
    if (!Options.WorkingFolder.empty() && !ChangeFolder(Options.WorkingFolder)) ::_exit(126);
    // Mounts are made private in a new namespace so the small tmpfs hiding /proc does not spread
    // outside this child.
    if (Options.WithoutProc && (::unshare(CLONE_NEWNS) != 0 ||
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                ::mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0)) {
      ::_exit(123);
    }
    const auto User = static_cast<uid_t>(Options.User);
    // Supplementary groups and the group id are dropped before the user id, since a process that
    // is no longer root cannot change them.
    if (Options.User >= 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(User, User, User) != 0 ||
                              ::setresuid(User, User, User) != 0)) {
      ::_exit(124);
    }
    if (Options.FixedAddresses &&
        ::personality(static_cast<unsigned long>(::personality(0xffffffff)) | ADDR_NO_RANDOMIZE) ==
            -1)
      ::_exit(119);
    // A limit of -1, the default Run passes, leaves the file size unlimited.
    if (Options.FileSizeLimit >= 0) {
      const rlimit Limit{static_cast<rlim_t>(Options.FileSizeLimit),
                         static_cast<rlim_t>(Options.FileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &Limit);
    }
    char Byte = 'r';
    // Reports ready with one byte, then blocks for one byte from the gate; if the gate's write end
    // closes first, read returns 0 and the child exits 122.
    if (Options.Ready >= 0 &&
        (::write(Options.Ready, &Byte, 1) != 1 || ::read(Options.Gate, &Byte, 1) != 1))
      ::_exit(122);
    if (!Options.CallersLock.empty()) {
      const int Lock = ::open(Options.CallersLock.c_str(), O_RDWR | O_CREAT, 0600);
      sigset_t Blocked;
      sigemptyset(&Blocked);
      sigaddset(&Blocked, SIGTERM);
      sigaddset(&Blocked, SIGHUP);
      // dup2 clears close-on-exec on fd 3, so the held lock survives execve, as do the blocked and
      // ignored signals.
      if (Lock < 0 || ::dup2(Lock, 3) != 3 || ::flock(3, LOCK_EX | LOCK_NB) != 0 ||
          ::sigprocmask(SIG_BLOCK, &Blocked, nullptr) != 0 ||
          ::signal(SIGINT, SIG_IGN) == SIG_ERR || ::signal(SIGQUIT, SIG_IGN) == SIG_ERR)
        ::_exit(120);
      if (Lock != 3) ::close(Lock);
    }
    ::execve(Program.c_str(), ArgvPointers.data(), EnvPointers.data());
    ::_exit(127);
  }

  // Waits for the program; past the time limit, ends it and all it started.
  int Status = 0;
  const auto Deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(Options.Seconds));
  bool TimedOut = false;
  for (;;) {
    const bool Watch = Options.Seconds > 0 || Options.KillWhen;
    // With a deadline or KillWhen the wait polls every millisecond; otherwise it blocks.
    const pid_t Done = ::waitpid(Child, &Status, Watch ? WNOHANG : 0);
    if (Done == Child) break;
    if (Done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    const bool Killed = Done == 0 && Options.KillWhen && Options.KillWhen();
    if (Killed) {
      ::kill(-Child, SIGKILL);
      ::kill(Child, SIGKILL);
    }
    if (Done == 0 && Options.Seconds > 0 && std::chrono::steady_clock::now() > Deadline &&
        !TimedOut) {
      ::kill(-Child, SIGKILL);
      ::kill(Child, SIGKILL);
      // TimedOut keeps the kill to one sending; the loop goes on until waitpid reaps the child.
      TimedOut = true;
    }
    if (Done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RunResult Result;
  Result.TimedOut = TimedOut;
  while (Options.CountStarted) {
    int Ignored = 0;
    // As subreaper this process inherits what the program left running; each blocking wait counts
    // one more, until ECHILD says none are left.
    if (::waitpid(-1, &Ignored, 0) > 0) {
      ++Result.Started;
    } else if (errno != EINTR) {
      break;  // ECHILD: none left
    }
  }
  // ExitStatus is -1 for a run ended by a signal, and Signal is 0 for one that exited.
  Result.ExitStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Result.Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
  Result.Output = ReadFile(OutPath);
  Result.Errors = ReadFile(ErrPath);
  // AddressSanitizer's runtime says so when it cannot name the program (a
  // path past PATH_MAX); that is the sanitizer's remark, not the program's.
  static const std::regex SanitizerRemark(
      "==[0-9]+==WARNING: reading executable name failed[^\n]*\n");
  Result.Errors = std::regex_replace(Result.Errors, SanitizerRemark, "");
  return Result;
}

std::vector<RunResult> RunTogether(const std::string& Program, std::vector<RunOptions> Runs) {
  int Ready[2], Gate[2];
  if (::pipe2(Ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(Gate, O_CLOEXEC) != 0) {
    ::close(Ready[0]);
    ::close(Ready[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<RunResult> Results(Runs.size());
  std::vector<std::thread> Threads;
  for (size_t Which = 0; Which < Runs.size(); ++Which) {
    Runs[Which].Ready = Ready[1];
    Runs[Which].Gate = Gate[0];
    // Results is sized beforehand, so each thread writes only its own slot; all are joined before
    // Results is returned.
    Threads.emplace_back([&, Which] { Results[Which] = RunProgram(Program, Runs[Which]); });
  }
  // One byte from each when it is about to start; then one byte for each to go.
  size_t Got = 0;
  for (char Byte; Got < Runs.size();) {
    const ssize_t Now = ::read(Ready[0], &Byte, 1);
    if (Now == 1) {
      ++Got;
    } else if (Now == 0 || errno != EINTR) {
      break;
    }
  }
  // One 'g' per run in a single write: each waiting child reads exactly one byte.
  const std::string Go(Runs.size(), 'g');
  const bool AllReady = Got == Runs.size() &&
                        ::write(Gate[1], Go.data(), Go.size()) == static_cast<ssize_t>(Go.size());
  // A run that never got ready, or a gate that would not open: each run left
  // waiting reads the gate's end and gives up.
  ::close(Gate[1]);
  for (std::thread& Thread : Threads) Thread.join();
  // Ready's write end and Gate's read end stay open until every thread has joined, since the
  // children fork from those threads and use them.
  for (int End : {Ready[0], Ready[1], Gate[0]}) ::close(End);
  if (!AllReady) throw std::runtime_error("the runs were not all let go together");
  return Results;
}

std::vector<std::string> WaitForRecords(const std::string& Folder, size_t Expected,
                                        double Seconds) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  for (;;) {
    std::vector<std::string> Done;
    for (const std::string& Name : ListFolder(Folder))
      if (!Name.ends_with(".tmp")) Done.push_back(ReadFile(Folder + "/" + Name));
    // With Expected 0 and Seconds 0, as Launches passes, this returns at once with whatever
    // records exist.
    if (Done.size() >= Expected || std::chrono::steady_clock::now() > Deadline) return Done;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace updater::testing
