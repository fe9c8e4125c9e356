// Running the cross-built Windows programs under Wine, in a private prefix.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace updater::testing {

// A call of MessageBoxW as Wine's relay trace shows it.
struct MessageBoxCall {
  std::string Owner;    // the owner window, as hex
  std::string Text;     // UTF-8
  std::string Caption;  // UTF-8
  unsigned Flags = 0;

  bool operator==(const MessageBoxCall&) const = default;
};

// How a failed check shows a call: the box's text and caption, its flags.
inline void PrintTo(const MessageBoxCall& Call, std::ostream* Out) {
  *Out << "box \"" << Call.Text << "\" captioned \"" << Call.Caption << "\", flags " << std::hex
       << Call.Flags << std::dec << ", owner " << Call.Owner;
}

// From here on, Wine runs as User (a user and group id) in a prefix of that
// user's own, the test being root; -1 for the test's own user.
void UseWineAs(int User);

// Gives Path to the user Wine runs as, when that is not the test's own.
void HandToWineUser(const std::string& Path);

// Makes the private prefix on first use (serialised across test processes),
// with Wine's own fonts, and keeps a wineserver up between runs.
void PrepareWine();

// Z:\… for a Unix path.
std::string WindowsPath(const std::string& UnixPath);

// The Unix folder behind the prefix user's Documents, and its Windows path.
std::string WineDocuments();
std::string WineDocumentsWindowsPath();

// Starts Program (a Unix path to a Windows executable) with the exact Windows
// CommandLine in WorkingFolder, waits for it and gives its exit status, with
// the relay trace of MessageBoxW and ShellExecuteW as the error output. Extra is added to the
// environment, NAME=value, each replacing a setting of the same name. The run
// is killed when KillWhen (asked every millisecond) says so, or after a few
// minutes. With a FileSizeLimit, no write of the run's processes may grow a
// file past that many bytes: the write that tries is cut at the limit and
// its process ended there (Wine leaves the signal of the limit its default),
// as a crash halfway through that write would end it. The prefix's
// wineserver, kept up between runs, is held to no limit.
RunResult RunUnderWine(const std::string& Program, const std::string& CommandLine,
                       const std::string& WorkingFolder, const std::vector<std::string>& Extra = {},
                       const std::function<bool()>& KillWhen = {}, long long FileSizeLimit = -1);

// Ends the prefix's wineserver and every Wine process with it: the desktop a
// wineserver starts keeps the display it was started with.
void EndWineServer();

// An X display of its own (Xvfb on a free display number) while the object
// lives, on which Wine's windows are real and notices wait for a click.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  // "DISPLAY=:N", for a run's environment.
  std::string Variable() const { return "DISPLAY=:" + Number; }

 private:
  int Pid = -1;
  std::string Number;
};

// The folder (for LOCPATH) holding the locale Name.UTF-8 ("zh_CN", say),
// built for the tests on first use.
std::string Locales(const std::string& Name);

// Runs the UI driver (see programs/ui_driver_win32.cpp) inside a Wine virtual
// desktop on Screen, in a Chinese Windows (zh_CN.UTF-8), with Extra added to
// its environment; ends it, and the wineserver, past Seconds. Its output is
// the relay trace of the notices and launch requests, as RunUnderWine's.
RunResult RunOnDesktop(const Display& Screen, const std::vector<std::string>& Extra, int Seconds);

// The files ShellExecuteW was asked to open, in a relay trace, in order.
std::vector<std::string> ShellExecuteFiles(const std::string& Trace);

// The MessageBoxW calls in a relay trace, in order.
std::vector<MessageBoxCall> MessageBoxCalls(const std::string& Trace);

// A call of a traced function of the system's file services, as the relay
// trace shows it.
struct TracedCall {
  std::string Function;                // "MoveFileExW"
  std::vector<std::string> Arguments;  // each a number in hex, or a string's text (UTF-8)
  std::string Result;                  // the value returned, in hex
};

// The calls of the file services the prefix traces (CreateFileW, WriteFile,
// FlushFileBuffers, MoveFileExW, DeleteFileW), and of Sleep, in order.
std::vector<TracedCall> FileCalls(const std::string& Trace);

}  // namespace updater::testing
