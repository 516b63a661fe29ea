// The text rules of nvm for Windows: accepted paths, settings.txt lines and
// the directory names of a Node.js version.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/nvm_paths.h"

namespace velk::tools {
namespace {

// An empty result stands for a refused path, so a relative input is never completed against the
// current directory.
TEST(NvmSanitizePath, AcceptsOnlyDriveAndNetworkPathsInCleanedForm) {
  struct Case {
    std::string in;
    std::string want;
  };
  // In the third case slashes become backslashes, the doubled one and the "." vanish, and "nvm\.."
  // cancels out. "d:/" keeps its root backslash, while "C:" and "C:nvm" are refused because they
  // depend on the drive's current directory. "1:\x" passes, so the drive character need not be a
  // letter.
  const std::vector<Case> cases = {
      {"C:\\nvm", "C:\\nvm"},
      {"  C:\\nvm\\  ", "C:\\nvm"},
      {"C:/Users/dev//AppData/./Roaming/nvm/../nvm", "C:\\Users\\dev\\AppData\\Roaming\\nvm"},
      {"d:/", "d:\\"},
      {"\\\\server\\share\\nvm", "\\\\server\\share\\nvm"},
      {"//server/share/nodejs", "\\\\server\\share\\nodejs"},
      {"", ""},
      {"   ", ""},
      {".", ""},
      {"..", ""},
      {" .. ", ""},
      {"a\\..", ""},
      {"a\\..\\..", ""},
      {"nvm", ""},
      {"relative\\nodes", ""},
      {"\\nvm", ""},
      {"C:", ""},
      {"C:nvm", ""},
      {"1:\\x", "1:\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeNvmPath(c.in), c.want) << "input: [" << c.in << "]";
}

TEST(NvmSettingsText, KeysLowerCasedValuesTrimmedLaterWins) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string text;
    Map want;
  };
  // A line is split at its first colon, which is why "a:b:c" survives as a value. Lines with an
  // empty key or an empty value are dropped, so a later "root:" does not erase the root set before
  // it.
  const std::vector<Case> cases = {
      {"root: C:\\nvm\npath: C:\\nvm4w\\nodejs\n", Map{{"root", "C:\\nvm"}, {"path", "C:\\nvm4w\\nodejs"}}},
      {"Path : D:\\nodejs", Map{{"path", "D:\\nodejs"}}},
      {"  ROOT:C:\\a  \r\n\r\nroot:   C:\\b\r\n", Map{{"root", "C:\\b"}}},
      {"arch: 64\r\nproxy: none\r\n", Map{{"arch", "64"}, {"proxy", "none"}}},
      {": C:\\x\nnocolon\nempty:\n   : \nkey :  \n", Map{}},
      {"root: C:\\nvm\nroot:\n", Map{{"root", "C:\\nvm"}}},
      {"\tweird key: a:b:c", Map{{"weird key", "a:b:c"}}},
      {"", Map{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNvmSettings(c.text), c.want) << c.text;
}

TEST(NvmVersionNames, VPrefixedFirstThenBare) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(nvmVersionDirectoryNames("20.11.1"), (Names{"v20.11.1", "20.11.1"}));
  EXPECT_EQ(nvmVersionDirectoryNames("v20.11.1"), (Names{"v20.11.1", "20.11.1"}));
  // The v goes first and the blanks after it, which leaves 20.11.1.
  EXPECT_EQ(nvmVersionDirectoryNames("v 20.11.1 "), (Names{"v20.11.1", "20.11.1"}));
  // Only one leading v is removed, and only before trimming.
  EXPECT_EQ(nvmVersionDirectoryNames("vv20"), (Names{"vv20", "v20"}));
  // The leading blank hides the v, so the trimmed text is still "v20" and gets a second v in
  // front.
  EXPECT_EQ(nvmVersionDirectoryNames(" v20"), (Names{"vv20", "v20"}));
  EXPECT_EQ(nvmVersionDirectoryNames("lts"), (Names{"vlts", "lts"}));
  // When nothing is left after the v and the blanks, there are no names at all, not a bare "v".
  EXPECT_TRUE(nvmVersionDirectoryNames("").empty());
  EXPECT_TRUE(nvmVersionDirectoryNames("v").empty());
  EXPECT_TRUE(nvmVersionDirectoryNames("v  ").empty());
}

}  // namespace
}  // namespace velk::tools
