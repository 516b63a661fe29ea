// Installing the pre-commit hook into the user's platform hooks directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "git/hooks.h"
#include "platform/env.h"
#include "support/support.h"

namespace velk::git {
namespace {

namespace fs = std::filesystem;

// Points the home directory at a scratch one for the test's duration.
struct ScratchHome {
  test::TempDir dir;
  // Member initialisers run before the constructor body, so both saved values are read before the
  // variables are overwritten.
  std::optional<std::string> savedHome = platform::GetEnv("HOME");
  std::optional<std::string> savedProfile = platform::GetEnv("USERPROFILE");

  // Both variables are set, because the home directory is named by HOME on Unix and by USERPROFILE
  // on Windows.
  ScratchHome() {
    platform::SetEnv("HOME", dir.path);
    platform::SetEnv("USERPROFILE", dir.path);
  }
  // This body runs before dir is destroyed, so the variables stop naming the scratch directory
  // while it still exists.
  ~ScratchHome() {
    restore("HOME", savedHome);
    restore("USERPROFILE", savedProfile);
  }
  // A variable that was not set before is removed again; setting it to an empty string would leave
  // a different environment for later tests.
  static void restore(const std::string& name, const std::optional<std::string>& v) {
    if (v)
      platform::SetEnv(name, *v);
    else
      platform::unsetEnv(name);
  }
  // Spelled out here instead of asking PlatformGitHooksDir, which the tests compare against it.
  std::string hooksDir() const { return base::joinPath({dir.path, ".config", "halcyra", "git-hooks"}); }
};

// The exact bytes expected in the installed file. Without velk on the PATH the hook exits with 1
// and so blocks the commit; otherwise exec hands the exit status of the check straight to git.
const std::string kHook =
    "#!/bin/sh\n"
    "set -e\n"
    "if ! command -v velk >/dev/null 2>&1; then\n"
    "  echo \"velk CLI is not installed.\" >&2\n"
    "  exit 1\n"
    "fi\n"
    "exec velk git pre-commit check\n";

TEST(Hooks, DirectoryIsBelowHomeOnEverySystem) {
  ScratchHome home;
  auto dir = PlatformGitHooksDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, home.hooksDir());
}

// The scratch home starts without a hooks directory, so the installer has to create the whole path
// itself.
TEST(Hooks, InstallWritesTheSevenLines) {
  ScratchHome home;
  ASSERT_TRUE(InstallPreCommitHook().has_value());
  std::string path = home.hooksDir() + "/pre-commit";
  EXPECT_EQ(test::readFile(path), kHook);
#ifndef _WIN32
  // The mode is compared exactly. Without an execute bit git would skip the hook.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
#endif
}

TEST(Hooks, InstallReplacesAnEarlierFile) {
  ScratchHome home;
  std::string path = home.hooksDir() + "/pre-commit";
  test::writeFile(path, "#!/bin/sh\nexit 0\n# an older, longer hook left by something else\n");
#ifndef _WIN32
  // Takes the execute bits away first. A mode given at creation does not apply to a file that
  // already exists, so the installer has to bring this one to 0755 itself.
  fs::permissions(path, static_cast<fs::perms>(0644));
#endif
  ASSERT_TRUE(InstallPreCommitHook().has_value());
  EXPECT_EQ(test::readFile(path), kHook);
#ifndef _WIN32
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
#endif
}

// A regular file sits where a parent of git-hooks belongs, so the run fails before it gets to the
// hook file.
TEST(Hooks, DirectoryThatCannotBeCreated) {
  ScratchHome home;
  test::writeFile(home.dir.path + "/.config/halcyra", "a file where the directory belongs");
  auto r = InstallPreCommitHook();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("create hooks directory: ")) << r.error().message;
}

TEST(Hooks, HookFileThatCannotBeWritten) {
  ScratchHome home;
  // This also creates the hooks directory, so the first step succeeds and the failure moves on to
  // writing the file.
  fs::create_directories(home.hooksDir() + "/pre-commit/occupied");  // a non-empty directory in the way
  auto r = InstallPreCommitHook();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("write pre-commit hook: ")) << r.error().message;
}

#ifndef _WIN32

// One call does both steps: the hook file exists afterwards although the test never installs it.
// --local reads the repository's own configuration, so a global setting cannot satisfy the check.
TEST(Hooks, ConfigureRepoPointsHooksPathAtTheDirectory) {
  ScratchHome home;
  test::TempDir repo;
  test::gitInit(repo.path);
  ASSERT_TRUE(ConfigureRepoHooksPath(repo.path).has_value());
  EXPECT_EQ(test::mustRun(repo.path, "git", {"config", "--local", "--get", "core.hooksPath"}), home.hooksDir() + "\n");
  EXPECT_EQ(test::readFile(home.hooksDir() + "/pre-commit"), kHook);
}

// The error joins the step, git's exit status and git's own text; the exact status is left open.
TEST(Hooks, ConfigureOutsideARepository) {
  ScratchHome home;
  test::TempDir notRepo;
  auto r = ConfigureRepoHooksPath(notRepo.path);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("set core.hooksPath: exit status ")) << r.error().message;
  EXPECT_NE(r.error().message.find("fatal:"), std::string::npos) << r.error().message;
}

// The mode is set after writing and stated in full, since the execute bits decide whether a hook
// counts.
void writeHook(const std::string& path, fs::perms mode) {
  test::writeFile(path, "#!/bin/sh\nexit 0\n");
  fs::permissions(path, mode);
}

TEST(Hooks, HooksThatStopRunning) {
  // dir is where the hooks are looked up. configured is the core.hooksPath value as written, empty
  // when git's default directory applies.
  struct Case {
    std::string name;
    void (*setup)(const std::string& repo);
    std::string dir;
    std::string configured;
    std::vector<std::string> names;
  };
  // The first case does nothing beyond git init: the sample files carry a .sample suffix, so they
  // are not hook names and are not reported.
  const std::vector<Case> cases = {
      {"fresh repository: only samples", [](const std::string&) {}, ".git/hooks", "", {}},
      {"hooks of the repository itself",
       [](const std::string& repo) {
         writeHook(repo + "/.git/hooks/pre-push", static_cast<fs::perms>(0755));
         // Created after pre-push but expected before it, so the names come back sorted. Mode 0700
         // is enough to count as executable.
         writeHook(repo + "/.git/hooks/post-merge", static_cast<fs::perms>(0700));
       },
       ".git/hooks",
       "",
       {"post-merge", "pre-push"}},
      {"another core.hooksPath",
       [](const std::string& repo) {
         // Of the five entries made below, commit-msg and pre-commit are reported; each of the
         // others fails one condition.
         test::mustRun(repo, "git", {"config", "core.hooksPath", ".husky"});
         writeHook(repo + "/.husky/pre-commit", static_cast<fs::perms>(0755));
         writeHook(repo + "/.husky/commit-msg", static_cast<fs::perms>(0755));
         writeHook(repo + "/.husky/pre-push", static_cast<fs::perms>(0644));    // git would not run it
         writeHook(repo + "/.husky/install.sh", static_cast<fs::perms>(0755));  // not a hook name
         fs::create_directories(repo + "/.husky/post-commit");                  // not a file
       },
       ".husky",
       ".husky",
       {"commit-msg", "pre-commit"}},
      {"core.hooksPath with no hooks",
       [](const std::string& repo) {
         // A configured directory that does not exist is no error: it is reported with an empty
         // list of names.
         test::mustRun(repo, "git", {"config", "core.hooksPath", "missing-dir"});
       },
       "missing-dir",
       "missing-dir",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so the platform directory never matches the one the repository
    // uses.
    ScratchHome home;
    test::TempDir repo;
    test::gitInit(repo.path);
    c.setup(repo.path);
    auto replaced = HooksReplacedBy(repo.path);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
    EXPECT_EQ(replaced->dir, c.dir);
    EXPECT_EQ(replaced->configuredValue, c.configured);
    EXPECT_EQ(replaced->names, c.names);
  }
}

// Once core.hooksPath names the platform directory, a second run replaces nothing. The empty dir
// says so, even though a pre-commit hook lies there, and no warning follows.
TEST(Hooks, NothingStopsWhenThePlatformDirectoryIsInUse) {
  ScratchHome home;
  test::TempDir repo;
  test::gitInit(repo.path);
  ASSERT_TRUE(ConfigureRepoHooksPath(repo.path).has_value());
  auto replaced = HooksReplacedBy(repo.path);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
  EXPECT_EQ(replaced->dir, "");
  EXPECT_EQ(ReplacedHooksWarning(*replaced, home.hooksDir()), std::nullopt);
}

#endif  // _WIN32

// The fields are the directory, the configured value and the hook names. The wording depends on
// whether a value was configured and whether hooks were found.
TEST(Hooks, WarningNamesWhatStopsRunning) {
  const std::string platform = "/home/dev/.config/halcyra/git-hooks";
  EXPECT_EQ(ReplacedHooksWarning({".husky", ".husky", {"commit-msg", "pre-commit"}}, platform),
            "core.hooksPath pointed at .husky; these hooks stop running: commit-msg, pre-commit");
  // A configured path is reported even without hooks in it, because the user's setting is about to
  // be overwritten.
  EXPECT_EQ(ReplacedHooksWarning({"hooks", "hooks", {}}, platform),
            "core.hooksPath pointed at hooks (no hooks there); it now points at " + platform);
  EXPECT_EQ(ReplacedHooksWarning({".git/hooks", "", {"pre-push"}}, platform),
            "core.hooksPath now points at " + platform + "; these hooks in .git/hooks stop running: pre-push");
  // With the default directory and no hooks nothing is lost, so there is no warning.
  EXPECT_EQ(ReplacedHooksWarning({".git/hooks", "", {}}, platform), std::nullopt);
  EXPECT_EQ(ReplacedHooksWarning({"", "", {}}, platform), std::nullopt);
}

}  // namespace
}  // namespace velk::git
