// ExecTool with a real child: what the one child is given, and what the
// process keeps.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "scoped_env.h"
#include "support.h"
#include "tools/tools.h"

namespace velk::tools {
namespace {
namespace fs = std::filesystem;

// The extra variables are meant for a single child, so the test looks at three places: the child's
// output, this process's environment after the run, and a second child.
TEST(ExecTool, ExtraEnvironmentReachesTheOneChildAlone) {
  test::TempDir dir;
  std::string seen = dir.path + "/seen";
  std::string script = dir.path + "/show-env";
  // The script appends, so both runs leave their line in the one file and the last check sees them
  // in order.
  test::writeFile(script, "#!/bin/sh\nprintf '%s %s %s\\n' \"$NODE_ENV\" \"$PORT\" \"$(pwd)\" >>\"$1\"\n");
  fs::permissions(script, fs::perms::owner_all);
  test::ScopedEnv env;
  // These values differ from the extras passed below, so a mix-up in either direction shows.
  env.set("NODE_ENV", "production");
  env.set("PORT", "1111");

  auto r = ExecTool(dir.path, script, {seen}, {"NODE_ENV=local", "PORT=3001"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(platform::GetEnv("NODE_ENV"), "production");
  EXPECT_EQ(platform::GetEnv("PORT"), "1111");
  // A tool started later gets the process's own values again.
  r = ExecTool(dir.path, script, {seen});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(test::readFile(seen), "local 3001 " + dir.path + "\nproduction 1111 " + dir.path + "\n");
}

// The script takes its exit status from WANT, so code 3 proves both that the variable arrived and
// that the child's status came back.
TEST(ExecTool, FailingToolWithExtraEnvironmentCarriesItsStatus) {
  test::TempDir dir;
  std::string script = dir.path + "/fail";
  test::writeFile(script, "#!/bin/sh\nexit \"$WANT\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto r = ExecTool(dir.path, script, {}, {"WANT=3"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::ErrorKind::exit_status);
  EXPECT_EQ(r.error().code, 3);
}

}  // namespace
}  // namespace velk::tools
#endif
