// The git runner: combined, trimmed output and git's text in its errors.
#include <gtest/gtest.h>

#include "gitrun/gitrun.h"
#include "platform/env.h"
#include "support/support.h"

namespace velk::gitrun {
namespace {

#ifndef _WIN32

TEST(GitRun, OutputIsTrimmed) {
  test::TempDir dir;
  test::gitInit(dir.path);
  auto out = gitrun::Run(dir.path, {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, dir.path);
}

TEST(GitRun, FailureCarriesGitsText) {
  test::TempDir dir;
  auto out = gitrun::Run(dir.path, {"rev-parse", "--show-toplevel"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message,
            "exit status 128: fatal: not a git repository (or any of the parent directories): .git");
  EXPECT_EQ(out.error().kind, base::ErrorKind::exit_status);
  EXPECT_EQ(out.error().code, 128);
}

TEST(GitRun, SilentFailureIsTheBareExitStatus) {
  test::TempDir dir;
  test::gitInit(dir.path);
  auto out = gitrun::Run(dir.path, {"config", "--get", "no.such.key"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "exit status 1");
}

TEST(GitRun, StandardInputIsNotConnected) {
  test::TempDir dir;
  test::gitInit(dir.path);
  // hash-object --stdin reads to the end of its input: it must see an empty
  // one at once rather than wait on the caller's terminal.
  auto out = gitrun::Run(dir.path, {"hash-object", "--stdin"});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");  // the empty blob
}

TEST(GitRun, BothStreamsAreKept) {
  test::TempDir dir;
  test::gitInit(dir.path);
  test::writeFile(dir.path + "/a.txt", "a");
  // A commit that fails in its hook after the hook wrote to both streams.
  test::writeFile(dir.path + "/.git/hooks/pre-commit", "#!/bin/sh\necho to-out\necho to-err >&2\nexit 1\n");
  test::mustRun(dir.path, "chmod", {"+x", ".git/hooks/pre-commit"});
  test::mustRun(dir.path, "git", {"add", "a.txt"});
  auto out = gitrun::Run(dir.path, {"commit", "-q", "-m", "x"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "exit status 1: to-out\nto-err");
}

TEST(GitRun, MissingGitIsTheStartError) {
  test::TempDir dir;
  auto saved = platform::GetEnv("PATH");
  platform::SetEnv("PATH", dir.path);
  auto out = gitrun::Run(dir.path, {"status"});
  if (saved) platform::SetEnv("PATH", *saved);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, base::ErrorKind::not_found);
  EXPECT_NE(out.error().message.find("\"git\""), std::string::npos) << out.error().message;
}

#endif  // _WIN32

}  // namespace
}  // namespace velk::gitrun
