/*
 * Checks how paths are joined, split and classified. The style is passed in with each call, so
 * POSIX and Windows rules are both tested on whatever system runs the tests.
 */
#include <gtest/gtest.h>

#include "base/path.h"

namespace velk::base {
namespace {

// Later parts are appended even with a leading slash, then the whole is cleaned: /repo/x/y/../z
// becomes /repo/x/z. A leading ".." has nothing to cancel and stays.
TEST(Path, JoinCleansWithTheSystemSeparator) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    PathStyle style;
    std::string want;
  } cases[] = {
      {{"/repo", ".halcyra/run-local.json"}, PathStyle::posix, "/repo/.halcyra/run-local.json"},
      {{"/repo/", "/x//y/", "..", "z"}, PathStyle::posix, "/repo/x/z"},
      {{"C:/work/repo", ".halcyra/run-local.json"}, PathStyle::windows, "C:\\work\\repo\\.halcyra\\run-local.json"},
      {{"C:\\a\\b", "..\\c"}, PathStyle::windows, "C:\\a\\c"},
      {{"rel", "x"}, PathStyle::posix, "rel/x"},
      {{"..", "x"}, PathStyle::posix, "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.parts, c.style), c.want);
}

// A backslash separates in Windows style only. "C:x" is relative to the drive's current directory,
// hence not absolute.
TEST(Path, BaseAndDir) {
  EXPECT_EQ(baseName("/w/gitops-configuration", PathStyle::posix), "gitops-configuration");
  EXPECT_EQ(baseName("/w/repo/", PathStyle::posix), "repo");
  EXPECT_EQ(baseName("C:/w\\gitops-configuration", PathStyle::windows), "gitops-configuration");
  EXPECT_EQ(baseName("C:/w/x\\y", PathStyle::posix), "x\\y");
  EXPECT_EQ(dirName("/w/repo", PathStyle::posix), "/w");
  EXPECT_EQ(dirName("C:/w/repo", PathStyle::windows), "C:\\w");
  EXPECT_EQ(dirName("/repo", PathStyle::posix), "/");
  EXPECT_TRUE(isAbsolutePath("C:\\x", PathStyle::windows));
  EXPECT_FALSE(isAbsolutePath("C:x", PathStyle::windows));
  EXPECT_TRUE(isAbsolutePath("/x", PathStyle::posix));
}

}  // namespace
}  // namespace velk::base
