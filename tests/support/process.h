// Running a built program as a user would, and waiting for what it leaves.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace updater::testing {

// Whether these tests are built with the sanitizers, whose programs start
// several times slower and whose runtime needs /proc.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SanitizedBuild = true;
#else
inline constexpr bool SanitizedBuild = false;
#endif
#else
inline constexpr bool SanitizedBuild = false;
#endif

struct RunOptions {
  std::vector<std::string> Arguments;    // after the program name
  std::string WorkingFolder;             // empty: the test's own; may pass PATH_MAX
  std::vector<std::string> Environment;  // NAME=value, the whole environment
  long long FileSizeLimit = -1;          // bytes a write may reach (SIGXFSZ past it); -1: no limit
  bool FixedAddresses = false;           // no address randomization, for it and all it starts
  int User = -1;                         // run as this user and group id; -1: as the test
  double Seconds = 0;                    // ended with all it started after so long; 0: never
  bool CountStarted = false;             // wait for and count the processes it left behind
  std::function<bool()> KillWhen;   // asked every millisecond: kill it, with all it started, now?
  bool WithoutProc = false;         // in a mount namespace of its own with nothing at /proc (root)
  bool ErrorsToClosedPipe = false;  // standard error a pipe whose reading end is closed
  // As a careless caller (a worker thread of the program handing over)
  // starts it: with that caller's lock on Lock held on descriptor 3, not
  // closed on exec, SIGTERM and SIGHUP blocked, SIGINT and SIGQUIT ignored.
  std::string CallersLock;
  int Ready = -1;  // a byte is written here once it is about to start, and
  int Gate = -1;   // it starts once it has read a byte from here (RunTogether)
};

struct RunResult {
  int ExitStatus = -1;    // -1 when the program did not exit normally
  int Signal = 0;         // the signal that ended it, if one did
  bool TimedOut = false;  // ended for running past its time limit
  int Started = 0;        // with CountStarted: the processes it left behind, all ended now
  std::string Output;     // standard output
  std::string Errors;     // standard error
};

RunResult RunProgram(const std::string& Program, const RunOptions& Options);

// Runs Program once for each of Runs, all let go at the same moment: each is
// made ready to start (forked, its files and folder set), and none starts
// before every one is ready. Answers their results in the order of Runs.
std::vector<RunResult> RunTogether(const std::string& Program, std::vector<RunOptions> Runs);

// Runs Body in a child process whose writes may not grow a file past Limit
// bytes: a real write failure halfway through. Answers Body's result.
bool WithFileSizeLimit(unsigned long long Limit, const std::function<bool()>& Body);

// Runs Body in a child process that may map no more than Bytes beyond what it
// has at the start: an allocation past that fails. Answers Body's result.
bool WithAddressSpaceLeft(unsigned long long Bytes, const std::function<bool()>& Body);

// The records the fixture programs wrote into Folder, one file per start,
// waiting up to Seconds for Expected of them.
std::vector<std::string> WaitForRecords(const std::string& Folder, size_t Expected, double Seconds);

}  // namespace updater::testing
