// tools ensure-sops in process: the offer goes through the host's prompter,
// and the question is shown on the console.
#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "executil/executil.h"
#include "sopstool/sops.h"

namespace velk::test {
namespace {

// These cases need a machine where sops is missing (the managed copy lives
// in the test's own fresh user folders).
bool sopsIsMissing() { return !sopstool::ResolveSopsPath(); }

TEST(ToolsHandler, WithoutATerminalTheOfferIsRefusedWithTheWayOut) {
  if (!sopsIsMissing()) GTEST_SKIP() << "sops is installed here";
  FakeHost host;
  auto r = execute(host, {"tools", "ensure-sops"});
  EXPECT_EQ(r.err, kDie + "tool 'sops' is required but not installed (" + sopstool::installPlanDescription() +
                       "); run in a terminal: velk tools ensure-sops\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(host.prompts.asked().empty());
}

TEST(ToolsHandler, ADeclinedOfferEndsTheCommand) {
  if (!sopsIsMissing()) GTEST_SKIP() << "sops is installed here";
  FakeHost host;
  host.prompts.interactive = true;
  host.prompts.answer(false);
  auto r = execute(host, {"tools", "ensure-sops"});
  EXPECT_EQ(r.err, kWarn + "Tool 'sops' is required for GitOps secrets but was not found.\n" + kInfo +
                       "Install method: " + sopstool::installPlanDescription() + "\n" +
                       "Install sops now? [y/N]: " + kDie + "sops is required; installation declined\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(host.prompts.asked(), (std::vector<std::string>{"Install sops now?"}));
}

TEST(ToolsHandler, CheckOnlyReports) {
  FakeHost host;
  // --check asks nothing, even on a terminal.
  host.prompts.interactive = true;
  auto r = execute(host, {"tools", "ensure-sops", "--check", "--yes"});
  if (sopsIsMissing()) {
    EXPECT_EQ(r.err, kDie + "sops is not installed\n");
    EXPECT_EQ(r.status, 1);
  } else {
    EXPECT_EQ(r.err, kOK + "sops is available\n");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(host.prompts.asked().empty());
}

}  // namespace
}  // namespace velk::test
