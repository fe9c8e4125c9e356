#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, BlanksControlsAndQuotes) {
  struct Case {
    std::string_view Line;
    Args Expected;
  };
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
    EXPECT_EQ(SplitCommandLine(C.Line), C.Expected) << C.Line;
  }
}

TEST(SplitCommandLineTest, WideStrings) {
  EXPECT_EQ(SplitCommandLine(std::wstring_view(L"\"C:\\选型 工具\\Updater.exe\"\t\"dorn\"")),
            std::vector<std::wstring>{L"dorn"});
}

}  // namespace
}  // namespace updater
