// Stands in for a target program in end-to-end tests. Records, in the folder
// FIXTURE_RECORDS names, one file per start: the executable that ran, its
// working folder and what it inherited (its session, its open descriptors,
// the signals blocked and ignored), written whole before it appears.
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Numbers separated by commas, "none" for none.
class List {
 public:
  void Add(int Number) {
    if (!Text.empty()) Text += ',';
    Text += std::to_string(Number);
  }
  std::string Done() const { return Text.empty() ? std::string("none") : Text; }

 private:
  std::string Text;
};

std::string OpenDescriptors() {
  List Open;
  for (int Fd = 0; Fd < 1024; ++Fd)
    if (::fcntl(Fd, F_GETFD) >= 0) Open.Add(Fd);
  return Open.Done();
}

std::string Signals(bool Blocked) {
  sigset_t Mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &Mask);
  List Found;
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    struct sigaction Action;
    const bool Ignored = ::sigaction(Signal, nullptr, &Action) == 0 && Action.sa_handler == SIG_IGN;
    if (Blocked ? ::sigismember(&Mask, Signal) == 1 : Ignored) Found.Add(Signal);
  }
  return Found.Done();
}

}  // namespace

int main() {
  // Before anything of its own is opened.
  const std::string Descriptors = OpenDescriptors();
  const char* Records = std::getenv("FIXTURE_RECORDS");
  if (Records == nullptr) return 2;
  // Past PATH_MAX the system names neither: the path it was started by, then.
  char Exe[PATH_MAX] = {};
  char Cwd[PATH_MAX] = "<too long>";
  if (::readlink("/proc/self/exe", Exe, sizeof Exe - 1) < 0)
    std::snprintf(Exe, sizeof Exe, "%s", reinterpret_cast<const char*>(::getauxval(AT_EXECFN)));
  if (::getcwd(Cwd, sizeof Cwd) == nullptr) std::snprintf(Cwd, sizeof Cwd, "<too long>");

  const std::string Final = std::string(Records) + "/run-" + std::to_string(::getpid());
  const std::string Partial = Final + ".tmp";
  std::FILE* Out = std::fopen(Partial.c_str(), "w");
  if (Out == nullptr) return 4;
  // Started detached, the program leads a session of its own.
  std::fprintf(Out, "exe=%s\ncwd=%s\nsession=%s\nfds=%s\nblocked=%s\nignored=%s\n", Exe, Cwd,
               ::getsid(0) == ::getpid() ? "own" : "inherited", Descriptors.c_str(),
               Signals(true).c_str(), Signals(false).c_str());
  if (std::fclose(Out) != 0) return 5;
  return std::rename(Partial.c_str(), Final.c_str()) == 0 ? 0 : 6;
}
