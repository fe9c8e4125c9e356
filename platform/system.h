// The services of the operating system a run uses besides files: who we
// are, what we were given, where the user's documents are, how the system
// reads text, starting a program and telling the user. Exactly one
// implementation is linked into a program: system_posix.cpp or
// system_win32.cpp. Paths travel as the system's own strings (paths.h).
#pragma once

#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/paths.h"

namespace updater {

// What became of a request to start a program.
struct StartResult {
  bool Started = false;
  // Where the start failed: whether telling the user is the system's (the
  // Windows shell's, which shows its own box where it has one to show), and,
  // where it is ours, why it failed.
  bool ToldByTheSystem = false;
  NativeString Reason;
};

class System {
 public:
  virtual ~System() = default;

  // Full path of the running executable; empty if the system cannot tell.
  virtual NativeString ExecutablePath() = 0;

  // The command-line arguments after the program name.
  virtual std::vector<NativeString> Arguments() = 0;

  // The user's Documents folder, without a trailing delimiter; empty when the
  // system cannot give it.
  virtual NativeString DocumentsFolder() = 0;

  // How a file of bytes without a byte-order mark is read here: the
  // process's ANSI code page on Windows, as the system's profile reader
  // reads it; bytes elsewhere.
  virtual AnsiCodePage CodePage() = 0;

  // Starts the program at Program with Folder as its working folder, and
  // does not wait for it.
  virtual StartResult StartProgram(const NativeString& Program, const NativeString& Folder) = 0;

  // Shows a modal notice with the program's title; returns when it is closed.
  virtual void ShowNotice(std::string_view Utf8Text) = 0;

  // Tells the user of an error that ends the run, as the system tells of one.
  virtual void ShowError(const NativeString& Text) = 0;
};

}  // namespace updater
