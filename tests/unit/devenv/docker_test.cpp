#include <gtest/gtest.h>

#include "devenv/docker.h"
#include "support.h"

namespace velk::devenv {
namespace {

TEST(ParseDockerPortConflict, FindsTheHostPortOfTheFirstConflict) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"Error response from daemon: Bind for 0.0.0.0:5432 failed: port is already allocated", 5432},
      {"pulling\nBind for 127.0.0.1:6379 failed: port is already allocated\nBind for 0.0.0.0:1 failed: port is "
       "already allocated\n",
       6379},
      {"Bind for [::]:8080 failed: port is already allocated", 8080},
      {"Bind for 0.0.0.0:99999999999 failed: port is already allocated", std::nullopt},
      {"Bind for 0.0.0.0: failed: port is already allocated", std::nullopt},
      {"bind for 0.0.0.0:5432 failed: port is already allocated", std::nullopt},
      {"listen tcp 0.0.0.0:5432: bind: address already in use", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseDockerPortConflict(text), want) << text;
}

TEST(SplitLines, TrimsAndDropsEmptyLines) {
  EXPECT_EQ(splitLines("  pg \n\n\t cache\r\n  \n"), (std::vector<std::string>{"pg", "cache"}));
  EXPECT_TRUE(splitLines(" \n ").empty());
}

TEST(IsExistingFile, DirectoriesAndMissingPathsAreNotFiles) {
  test::TempDir dir;
  test::writeFile(dir.path + "/f", "x");
  EXPECT_TRUE(isExistingFile(dir.path + "/f"));
  EXPECT_FALSE(isExistingFile(dir.path));
  EXPECT_FALSE(isExistingFile(dir.path + "/missing"));
}

}  // namespace
}  // namespace velk::devenv
