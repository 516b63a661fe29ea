// run-local in process: the refusals before anything is started, and its
// help, from the repository in the host's working directory.
#include <gtest/gtest.h>

#include "cmd_test_util.h"

namespace velk::test {
namespace {

const char* kApp = R"({"category":"apps","techStack":"flutter","mobile":{"targets":["web","android"]}})";
const char* kBackend = R"({"category":"backend","techStack":"nestjs"})";

TEST(RunLocalHandler, BadArgumentsEndWithTheirMessage) {
  struct Case {
    const char* runLocal;
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {kApp, {"run-local", "tablet"}, kDie + "unknown run target \"tablet\"\n"},
           {kApp,
            {"run-local", "macos"},
            kDie + "run target \"macos\" is not available for this repository (available: web, android)\n"},
           {kApp, {"run-local", "chrome", "x"}, kDie + "chrome does not accept a device argument\n"},
           {kBackend,
            {"run-local", "chrome"},
            kDie + "run target \"chrome\" is only available for app repositories; use velk run-local without "
                   "arguments\n"},
           {kBackend, {"run-local", "a", "b", "c"}, kDie + "too many arguments (expected at most 2 positional args)\n"},
       }) {
    FakeHost host;
    repoHere(host, c.runLocal);
    auto r = execute(host, c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(host.runs.calls().empty());
  }
}

TEST(RunLocalHandler, OutsideARepositoryEndsWithStatusTwo) {
  FakeHost host;
  auto r = execute(host, {"run-local"});
  EXPECT_EQ(r.err.rfind(kNotARepository, 0), 0u) << r.err;
  EXPECT_EQ(r.status, 2);
}

TEST(RunLocalHandler, AnAppRepositoryWithoutArgumentsShowsItsHelp) {
  FakeHost host;
  repoHere(host, kApp);
  auto r = execute(host, {"run-local"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  velk run-local android-emulator <emulator>\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(RunLocalHandler, TheHelpFollowsTheHostsRepository) {
  FakeHost host;
  repoHere(host, R"({"category":"web","techStack":"nextjs","whitelabel":{"enabled":true,"perVariant":true}})");
  auto r = execute(host, {"run-local", "--help"});
  EXPECT_NE(r.out.find("  -v, --variation string   Whitelabel variation id"), std::string::npos) << r.out;
  FakeHost backend;
  repoHere(backend, kBackend);
  auto hidden = execute(backend, {"run-local", "--help"});
  EXPECT_NE(hidden.out.find("Usage:\n  velk run-local\n"), std::string::npos) << hidden.out;
  EXPECT_EQ(hidden.out.find("--variation"), std::string::npos) << hidden.out;
}

TEST(RunLocalHandler, CompletionOffersTheTargetsOfTheHostsRepository) {
  FakeHost host;
  repoHere(host, kApp);
  EXPECT_EQ(execute(host, {"__completeNoDesc", "run-local", ""}).out, "chrome\nandroid-emulator\n");
}

}  // namespace
}  // namespace velk::test
