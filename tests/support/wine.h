// Running the cross-built Windows programs under Wine, in a private prefix.
#pragma once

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

// Makes the private prefix on first use (serialised across test processes)
// and keeps a wineserver up between runs.
void PrepareWine();

// Z:\… for a Unix path.
std::string WindowsPath(const std::string& UnixPath);

// The Unix folder behind the prefix user's Documents, and its Windows path.
std::string WineDocuments();
std::string WineDocumentsWindowsPath();

// Starts Program (a Unix path to a Windows executable) with the exact Windows
// CommandLine in WorkingFolder, waits for it and gives its exit status, with
// the relay trace of MessageBoxW as the error output. Extra is added to the
// environment, NAME=value.
RunResult RunUnderWine(const std::string& Program, const std::string& CommandLine,
                       const std::string& WorkingFolder,
                       const std::vector<std::string>& Extra = {});

// The MessageBoxW calls in a relay trace, in order.
std::vector<MessageBoxCall> MessageBoxCalls(const std::string& Trace);

}  // namespace updater::testing
