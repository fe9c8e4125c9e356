// Stands in for a target program in end-to-end tests. Records, in the folder
// FIXTURE_RECORDS names, one file per start: the executable that ran and its
// working folder, written whole before it appears.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* Records = std::getenv("FIXTURE_RECORDS");
  if (Records == nullptr) return 2;
  char Exe[PATH_MAX] = {};
  char Cwd[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", Exe, sizeof Exe - 1) < 0 || ::getcwd(Cwd, sizeof Cwd) == nullptr)
    return 3;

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
