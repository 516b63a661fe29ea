/*
 * Checks when npm install is judged necessary, how paths are joined, and how env files become
 * EXPO_PUBLIC_ variables. The install tests build a project directory with chosen file times and
 * never run npm. ApplyExpoEnvFiles splits files into lines and writes into the environment of the
 * test process itself, so the test that applies values removes them again at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "devenv/node.h"
#include "platform/env.h"
#include "support.h"

namespace velk::devenv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A project whose node_modules (when present) is made first, with npm's
// record of a finished install in it when asked; the other times are set
// relative to the directory's, because a directory's time cannot be set on
// every system.
struct Project {
  test::TempDir dir;
  fs::file_time_type base = fs::file_time_type::clock::now();
  // Has to run before file(), because it replaces base, the time that file() counts its offsets
  // from. Without this call base stays the moment the Project was made.
  void modules(std::optional<int> finishedMark) {
    std::string mark = dir.path + "/node_modules/.package-lock.json";
    fs::create_directories(dir.path + "/node_modules");
    if (finishedMark) test::writeFile(mark, "{}");
    // Read after the record is written, since creating an entry in a directory updates the
    // directory's own time. Setting the record's time afterwards does not touch the directory.
    base = fs::last_write_time(dir.path + "/node_modules");
    if (finishedMark) fs::last_write_time(mark, base + std::chrono::minutes(*finishedMark));
  }
  // A negative offset makes the file older than node_modules, a positive one newer.
  void file(const std::string& name, std::chrono::minutes offset) {
    test::writeFile(dir.path + "/" + name, "{}");
    fs::last_write_time(dir.path + "/" + name, base + offset);
  }
};

TEST(NPMInstallNeeded, FollowsTheManifestsAgainstNodeModulesAndTheFinishedInstall) {
  struct Case {
    const char* name;
    std::optional<int> packageJSON, lock;  // minutes after node_modules; nullopt: absent
    bool modules;
    std::optional<int> mark = 0;  // node_modules/.package-lock.json, as for the manifests
    bool want = false;
  };
  // An install is needed when node_modules or npm's record is missing, or when a manifest is newer
  // than the record. With package.json at -5 and the record at -7, the manifest is older than
  // node_modules at 0 but newer than the last finished install, so the answer is yes. Equal times
  // count as up to date, and an absent manifest asks for nothing.
  const std::vector<Case> cases = {
      {"no node_modules", -5, -5, false, std::nullopt, true},
      {"no node_modules, no manifests", std::nullopt, std::nullopt, false, std::nullopt, true},
      {"modules newer than both", -5, -5, true, 0, false},
      {"package.json touched after install", 5, -5, true, 0, true},
      {"lock file newer", -5, 5, true, 0, true},
      {"same time is not newer", 0, 0, true, 0, false},
      {"no lock file, package.json older", -5, std::nullopt, true, 0, false},
      {"no lock file, package.json newer", 5, std::nullopt, true, 0, true},
      {"no manifests at all", std::nullopt, std::nullopt, true, 0, false},
      // An install cut short leaves node_modules without npm's record.
      {"modules newer than both, install never finished", -5, -5, true, std::nullopt, true},
      {"no manifests, install never finished", std::nullopt, std::nullopt, true, std::nullopt, true},
      // A later install cut short: node_modules changed, the record is the
      // earlier one's.
      {"package.json newer than the finished install", -5, -10, true, -7, true},
      {"lock file newer than the finished install", -10, -5, true, -7, true},
      {"manifests as old as the finished install", -7, -7, true, -7, false},
  };
  for (const auto& c : cases) {
    Project p;
    if (c.modules) p.modules(c.mark);
    if (c.packageJSON) p.file("package.json", std::chrono::minutes(*c.packageJSON));
    if (c.lock) p.file("package-lock.json", std::chrono::minutes(*c.lock));
    EXPECT_EQ(NPMInstallNeeded(p.dir.path), c.want) << c.name;
  }
}

TEST(FilepathJoin, DropsTrailingSlashesOfTheDirectory) {
  EXPECT_EQ(filepathJoin("/a/b//", "package.json"), "/a/b/package.json");
  EXPECT_EQ(filepathJoin("/a", "package.json"), "/a/package.json");
}

TEST(ParseExpoEnvLine, PrefixesKeysAndKeepsValuesAsWritten) {
  using KV = std::optional<std::pair<std::string, std::string>>;
  // The line is split at its first equals sign, and blanks around key and value are trimmed,
  // including a carriage return. Quotes stay in the value, and a # starts a comment at the
  // beginning of a line but is kept inside a value. The prefix test is case-sensitive, so
  // expo_public_low gets the prefix added. An empty value is still a pair, while an empty key is
  // not.
  const std::vector<std::pair<std::string, KV>> cases = {
      {"API_URL=abc", KV{{"EXPO_PUBLIC_API_URL", "abc"}}},
      {"EXPO_PUBLIC_API_URL=x", KV{{"EXPO_PUBLIC_API_URL", "x"}}},
      {"  NAME  =  two words  ", KV{{"EXPO_PUBLIC_NAME", "two words"}}},
      {"QUOTED=\"a b\"", KV{{"EXPO_PUBLIC_QUOTED", "\"a b\""}}},
      {"URL=https://x/?a=b#frag", KV{{"EXPO_PUBLIC_URL", "https://x/?a=b#frag"}}},
      {"expo_public_low=1", KV{{"EXPO_PUBLIC_expo_public_low", "1"}}},
      {"EMPTY=", KV{{"EXPO_PUBLIC_EMPTY", ""}}},
      {"=x", std::nullopt},
      {"NO_EQUALS", std::nullopt},
      {"# COMMENTED=1", std::nullopt},
      {"   ", std::nullopt},
      {"KEY=v\r", KV{{"EXPO_PUBLIC_KEY", "v"}}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parseExpoEnvLine(line), want) << line;
}

TEST(ApplyExpoEnvFiles, LaterFilesWinAndMissingFilesAreSkipped) {
  test::TempDir root;
  test::TempDir elsewhere;
  test::writeFile(root.path + "/.env", "VELK_T_KEY=first\nVELK_T_ONLY=one\n");
  test::writeFile(elsewhere.path + "/prod.env", "# prod\r\nVELK_T_KEY=second\r\n");
  // Relative names are looked up under the root and the absolute one is used as it stands.
  // VELK_T_KEY is in both files and the later one wins.
  auto r = ApplyExpoEnvFiles(root.path, {".env", "missing.env", elsewhere.path + "/prod.env"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(platform::GetEnv("EXPO_PUBLIC_VELK_T_KEY"), "second");
  EXPECT_EQ(platform::GetEnv("EXPO_PUBLIC_VELK_T_ONLY"), "one");
  // The variables live in the process environment, so they would otherwise be visible to later
  // tests in the same run.
  platform::unsetEnv("EXPO_PUBLIC_VELK_T_KEY");
  platform::unsetEnv("EXPO_PUBLIC_VELK_T_ONLY");
}

TEST(ApplyExpoEnvFiles, UnreadableFileStopsWithItsPath) {
  test::TempDir root;
  // A directory exists but cannot be read as a file, so it must be an error and not be skipped
  // like a missing one.
  fs::create_directories(root.path + "/dir.env");
  test::writeFile(root.path + "/after.env", "VELK_T_AFTER=1\n");
  auto r = ApplyExpoEnvFiles(root.path, {"dir.env", "after.env"});
  ASSERT_FALSE(r);
  // Compared as a prefix because the reason after the path comes from the system and varies.
  EXPECT_EQ(r.error().message.rfind("open " + base::joinPath({root.path, "dir.env"}) + ": ", 0), 0u)
      << r.error().message;
  // after.env follows the failing entry, so its variable must not be set.
  EXPECT_FALSE(platform::GetEnv("EXPO_PUBLIC_VELK_T_AFTER"));
}

TEST(ApplyExpoEnvFiles, OverlongLineIsAnError) {
  test::TempDir root;
  // The line holds 2 + 65536 = 65538 bytes, just over the limit of 65536.
  test::writeFile(root.path + "/.env", "A=" + std::string(64 * 1024, 'v') + "\n");
  auto r = ApplyExpoEnvFiles(root.path, {".env"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("longer than 64 KiB"), std::string::npos);
}

}  // namespace
}  // namespace velk::devenv
