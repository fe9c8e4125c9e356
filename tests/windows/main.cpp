// The Windows tests' entry point. With --put-back-documents it only puts back
// a Documents setting that a killed run left pointed away (the test
// command's clean-up, which runs even when tests fail or time out).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "tests/windows/support/documents.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--put-back-documents") == 0) {
    try {
      std::printf("%s\n", updater::windows_testing::PutBackDocuments().c_str());
      return 0;
    } catch (const std::exception& Error) {
      std::fprintf(stderr, "%s\n", Error.what());
      return 1;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
