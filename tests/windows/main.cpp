// The Windows tests' entry point. With --put-back-documents it only puts back
// a Documents setting that a killed run left pointed away (the test
// command's clean-up, which runs even when tests fail or time out). With
// --point-documents-at FOLDER EVENT it points the setting at FOLDER, signals
// the named event and waits to be killed (WindowsDocuments' stand-in for a
// run killed midway).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tests/windows/support/documents.h"
#include "tests/windows/support/files.h"

int main(int argc, char** argv) {
  // A crash of this program or of one it starts (the error mode is
  // inherited) ends it there and then, with no box that holds the run until
  // ctest's time limit, Windows' error report or Wine's debugger alike.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  using namespace updater::windows_testing;
  PutBackOnConsoleEvents();
  if (argc == 2 && std::strcmp(argv[1], "--put-back-documents") == 0) {
    try {
      std::printf("%s\n", PutBackDocuments().c_str());
      return 0;
    } catch (const std::exception& Error) {
      std::fprintf(stderr, "%s\n", Error.what());
      return 1;
    }
  }
  if (argc == 4 && std::strcmp(argv[1], "--point-documents-at") == 0) {
    const DocumentsPointedAt Pointed(Wide(argv[2]));
    if (!Pointed.Refused().empty()) {
      std::fprintf(stderr, "%s\n", Pointed.Refused().c_str());
      return 1;
    }
    const HANDLE Ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(argv[3]).c_str());
    if (Ready == nullptr || !::SetEvent(Ready)) return 1;
    ::Sleep(INFINITE);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
