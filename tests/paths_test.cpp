/*
 * Checks the path helpers on their edge cases: a bare name, a name at the root, a folder given
 * with its slash, and an empty path.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(Paths, ExtractFilePath) {
  EXPECT_EQ(ExtractFilePath("/opt/app/updater"), "/opt/app/");
  EXPECT_EQ(ExtractFilePath("/updater"), "/");
  EXPECT_EQ(ExtractFilePath("updater"), "");
  // A dot in a folder name is kept; a path ending in a slash comes back whole.
  EXPECT_EQ(ExtractFilePath("/opt/a.b/"), "/opt/a.b/");
}

TEST(Paths, IncludeTrailingPathDelimiter) {
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/home/u"), "/home/u/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/home/u/"), "/home/u/");
}

}  // namespace
}  // namespace updater
