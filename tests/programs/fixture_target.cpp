// Stands in for a target program in end-to-end tests. Records, in the folder
// FIXTURE_RECORDS names, one file per start: the executable that ran and its
// working folder, written whole before it appears.
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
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
  std::fprintf(Out, "exe=%s\ncwd=%s\nsession=%s\n", Exe, Cwd,
               ::getsid(0) == ::getpid() ? "own" : "inherited");
  if (std::fclose(Out) != 0) return 5;
  return std::rename(Partial.c_str(), Final.c_str()) == 0 ? 0 : 6;
}
