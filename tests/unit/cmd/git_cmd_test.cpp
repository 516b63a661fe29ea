// git's commands in process: where they find the repository.
#include <gtest/gtest.h>

#include "cmd_test_util.h"

namespace velk::test {
namespace {

TEST(GitHandler, OutsideARepositoryEndsWithStatusTwo) {
  // The vectors are spelled out because a range-for cannot deduce an element type from nested
  // braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"git", "pre-commit", "check"}, std::vector<std::string>{"git", "hooks", "install"}}) {
    FakeHost host;
    auto r = execute(host, args);
    EXPECT_EQ(r.err.rfind(kNotARepository, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2) << args[1];
  }
}

// The refusal reads the same as for the other git commands, but auto-commit ends with 1 where they
// end with 2.
TEST(GitHandler, AutoCommitOutsideARepositoryEndsWithStatusOne) {
  FakeHost host;
  auto r = execute(host, {"git", "auto-commit", "-m", "x"});
  EXPECT_EQ(r.err.rfind(kNotARepository, 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(GitHandler, AutoCommitWithoutAWorkingDirectoryEndsWithStatusOne) {
  FakeHost host;
  // Makes the host fail when asked for its working directory, so the command stops before it can
  // ask git for a repository.
  host.cwdFailure = "no such file or directory";
  auto r = execute(host, {"git", "auto-commit"});
  EXPECT_EQ(r.err, kDie + "getwd: no such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST(GitHandler, AutoCommitStartsInTheHostsWorkingDirectory) {
  FakeHost host;
  repoHere(host, "");
  // A repository without a commit has no branch to push.
  auto r = execute(host, {"git", "auto-commit", "-m", "x"});
  EXPECT_EQ(r.status, 1) << r.err;
  // Outside a repository auto-commit also ends with 1, so the status alone would not show that the
  // repository was found. The absence of git's refusal does.
  EXPECT_EQ(r.err.find(kNotARepository), std::string::npos) << r.err;
}

#ifndef _WIN32
// The hooks are installed with real git; the Windows build's git is a
// stand-in that knows only what the other tests ask of it.
const char* kWeb = R"({"category": "web", "techStack": "hugo"})";

TEST(GitHandler, HooksInstallWritesIntoTheHostsHome) {
  FakeHost host;
  std::string root = repoHere(host, kWeb);
  auto r = execute(host, {"git", "hooks", "install"});
  // The hook lands below the fake host's home, not in the home of whoever runs the tests.
  const std::string dir = host.home + "/.config/halcyra/git-hooks";
  EXPECT_EQ(r.err, kOK + "Pre-commit hook installed for " + root + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir + "/pre-commit").rfind("#!/bin/sh\n", 0), 0u);
  // git prints the value with a line end, which mustRun leaves in place.
  EXPECT_EQ(mustRun(root, "git", {"config", "--get", "core.hooksPath"}), dir + "\n");
  // Installing makes no call through the host's runner, so there is nothing to queue for it.
  EXPECT_TRUE(host.runs.calls().empty());
}

TEST(GitHandler, HooksInstallNamesTheHooksThatStopRunning) {
  FakeHost host;
  std::string root = repoHere(host, kWeb);
  writeFile(root + "/.git/hooks/pre-push", "#!/bin/sh\n");
  // git runs a hook only if it is executable. owner_all sets that bit, so pre-push counts as a
  // hook that is about to stop running.
  std::filesystem::permissions(root + "/.git/hooks/pre-push", std::filesystem::perms::owner_all);
  auto r = execute(host, {"git", "hooks", "install"});
  // Only the start is compared, so lines after the warning do not matter here.
  EXPECT_EQ(r.err.rfind(kWarn + "core.hooksPath now points at " + host.home +
                            "/.config/halcyra/git-hooks; these "
                            "hooks in .git/hooks stop running: pre-push\n",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.status, 0);
}

#endif

}  // namespace
}  // namespace velk::test
