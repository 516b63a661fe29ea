// devices list in process: the platform filter's refusals, which ask no tool.
#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "platform/platform.h"

namespace velk::test {
namespace {

TEST(DevicesHandler, AnUnknownPlatformIsAnErrorWithTheUsage) {
  FakeHost host;
  auto r = execute(host, {"devices", "list", "--platform", "tablet"});
  // rfind with position 0 can match only at the start, so a result of 0 means the output begins
  // with this text.
  EXPECT_EQ(r.err.rfind("Error: unknown platform \"tablet\" (use ios, android, or all)\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Usage:\n  velk devices list [flags]"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // The refusal comes before any tool is looked up or run.
  EXPECT_TRUE(host.runs.calls().empty());
}

TEST(DevicesHandler, IOSOutsideMacOSWarnsAndListsNothing) {
  if (platform::IsMacOS()) GTEST_SKIP() << "lists the simulators on macOS";
  FakeHost host;
  auto r = execute(host, {"devices", "list", "--platform", "ios", "--json"});
  EXPECT_EQ(r.err, kWarn + "iOS devices are only available on macOS.\n");
  // With nothing to list, --json prints null and not an empty array. The warning goes to standard
  // error, so standard output stays valid JSON.
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace velk::test
