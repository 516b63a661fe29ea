/*
 * Feeds text to parseToolVersionsText, and a missing path to parseToolVersions, and checks the
 * name and version pairs or the error. Entries come back in file order with nothing merged or
 * normalised.
 */
#include <gtest/gtest.h>

#include "bootstrap/tools.h"
#include "support.h"

namespace velk::bootstrap {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::vector<ToolVersion> want;
};

// A line yields its first two fields, and further words such as "extra" leave no trace. A line
// with one word yields nothing and is no error.
TEST(ParseToolVersions, ReadsEachLineAsTheFileHasIt) {
  const std::vector<Case> cases = {
      {"comments and blanks only", "# tools\n\n   \n\t# more\n", {}},
      {"trailing comment is ignored", "nodejs 20.11.1 # LTS\n", {{"nodejs", "20.11.1"}}},
      {"single word is skipped", "nodejs\nhugo 0.121.0\n", {{"hugo", "0.121.0"}}},
      {"tab separates like blanks", "flutter\t3.19.0\n", {{"flutter", "3.19.0"}}},
      {"carriage returns are dropped", "nodejs 20\r\nhugo v0.121.0\r\n", {{"nodejs", "20"}, {"hugo", "v0.121.0"}}},
      {"case and v are kept", "NodeJS v20\n", {{"NodeJS", "v20"}}},
      {"repeats keep file order", "nodejs 20\nnodejs 18\n", {{"nodejs", "20"}, {"nodejs", "18"}}},
      {"surrounding blanks", "   python    3.12.1   extra  \n", {{"python", "3.12.1"}}},
      {"last line without line feed", "hugo 0.121.0", {{"hugo", "0.121.0"}}},
      {"hash inside a field is part of it", "ruby 3.3#x\n", {{"ruby", "3.3#x"}}},
  };
  for (const auto& c : cases) {
    auto got = parseToolVersionsText(c.text);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseToolVersions, LineLongerThan64KiBIsAnError) {
  std::string text = "nodejs 20\n" + std::string(64 * 1024 + 1, 'x') + "\nhugo 1\n";
  auto got = parseToolVersionsText(text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "line 2 is longer than 64 KiB");
  EXPECT_TRUE(parseToolVersionsText("a " + std::string(64 * 1024 - 2, 'y')));
}

// The fresh directory holds no such file, so opening it fails and the message carries the full
// path.
TEST(ParseToolVersions, UnreadableFileNamesThePath) {
  test::TempDir dir;
  auto got = parseToolVersions(dir.path + "/.tool-versions");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "open " + dir.path + "/.tool-versions: no such file or directory");
}

}  // namespace
}  // namespace velk::bootstrap
