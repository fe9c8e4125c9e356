/*
 * Tests two command-line helpers. AppTitle keeps a path's file name up to its first dot, leaves
 * the first character as it is, and recases the rest with the given function. SplitCommandLine
 * drops the program's own name and splits what follows at blanks and control characters, except
 * inside double quotes; it is checked on narrow and wide strings.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <cctype>

namespace updater {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, TitleIsTheFileNameUpToItsFirstDot) {
  const auto Lower = [](char C) { return static_cast<char>(std::tolower(C)); };
  EXPECT_EQ(AppTitle("/opt/app/updater", Lower), "updater");
  // "UPDATER.EXE" is cut at its first dot to "UPDATER"; the rest after 'U' goes through Lower,
  // giving "Updater". The dot in the folder "a.b" is never looked at.
  EXPECT_EQ(AppTitle("/opt/app/UPDATER.EXE", Lower), "Updater");
  EXPECT_EQ(AppTitle("/opt/a.b/uPDATE.tar.gz", Lower), "update");
  EXPECT_EQ(AppTitle("Updater", Lower), "Updater");
}

TEST(CommandLine, SplitAtBlanksAndControlsButInQuotes) {
  struct Case {
    std::string_view Line;
    Args Expected;
  };
  // A backslash stays as written and each quote only toggles quoting, so x\"y in quotes yields
  // x\y. A NUL ends the line, so brelwick after it is dropped.
  for (const Case& C :
       std::vector<Case>{{"", {}},
                         {"updater.exe", {}},
                         {"\"C:\\程序\\选型 工具\\Updater.exe\" brelwick", {"brelwick"}},
                         {"Updater.exe  brelwick   dorn  ", {"brelwick", "dorn"}},
                         {"Updater.exe\tbrelwick\r\ndorn\x01x", {"brelwick", "dorn", "x"}},
                         {"Updater.exe \"brelwick \"", {"brelwick "}},
                         {"Updater.exe \"bre\"lwick", {"brelwick"}},
                         {"Updater.exe \"a\tb\"", {"a\tb"}},
                         {"Updater.exe \"\" dorn", {"", "dorn"}},
                         {"Updater.exe C:\\dir\\ \"x\\\"y\"", {"C:\\dir\\", "x\\y"}},
                         {"Updater.exe \"unterminated arg", {"unterminated arg"}},
                         {std::string_view("Updater.exe dorn\0brelwick", 25), {"dorn"}}}) {
    // Streaming the line names the failing case.
    EXPECT_EQ(SplitCommandLine(C.Line), C.Expected) << C.Line;
  }
}

TEST(CommandLine, SplitsWideStrings) {
  EXPECT_EQ(SplitCommandLine(std::wstring_view(L"\"C:\\选型 工具\\Updater.exe\"\t\"dorn\"")),
            std::vector<std::wstring>{L"dorn"});
}

}  // namespace
}  // namespace updater
