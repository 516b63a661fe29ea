// The fakes the handler tests stand on: a stub runner that fails on what it
// was not told, and on what it was told and never saw.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "platform/env.h"
#include "support/fake_host.h"

namespace velk::test {
namespace {

TEST(StubRunner, AnswersAndRecordsExpectedCalls) {
  StubRunner runner;
  runner.expectLookPath("mise", "/opt/mise");
  executil::Outcome done;
  done.out = "listed\n";
  runner.expectRun("/opt/mise", {"bin-paths"}, done);
  // RunCapture is answered with the output text itself, while Run is answered with a whole
  // Outcome.
  runner.expectRunCapture("asdf", {"plugin", "list"}, std::string("nodejs\n"));

  EXPECT_EQ(runner.LookPath("mise"), "/opt/mise");
  executil::Options opts;
  opts.dir = "/repo";
  auto run = runner.Run("/opt/mise", {"bin-paths"}, opts);
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "listed\n");
  EXPECT_EQ(runner.RunCapture("asdf", {"plugin", "list"}, "/repo").value(), "nodejs\n");

  ASSERT_EQ(runner.calls().size(), 3u);
  // Index 0 is the LookPath call, so the Run is at index 1. Its directory is the one passed in the
  // options.
  EXPECT_EQ(runner.calls()[1].kind, StubRunner::Kind::run);
  EXPECT_EQ(runner.calls()[1].program, "/opt/mise");
  EXPECT_EQ(runner.calls()[1].args, (std::vector<std::string>{"bin-paths"}));
  EXPECT_EQ(runner.calls()[1].dir, "/repo");
}

TEST(StubRunner, EachExpectationIsMetOnce) {
  StubRunner runner;
  runner.expectLookPath("git", "/usr/bin/git");
  // The same name may be queued twice. The answers come in the order they were queued, so the
  // second lookup finds nothing.
  runner.expectLookPath("git", std::nullopt);
  EXPECT_EQ(runner.LookPath("git"), "/usr/bin/git");
  EXPECT_EQ(runner.LookPath("git"), std::nullopt);
}

TEST(StubRunner, AnUnexpectedCallFails) {
  // The macro passes only when the block produces exactly one failure and its text contains the
  // given string. Everything else in the block therefore has to succeed, including the nullopt
  // that the stub returns after complaining.
  EXPECT_NONFATAL_FAILURE(
      {
        StubRunner runner;
        EXPECT_EQ(runner.LookPath("docker"), std::nullopt);
      },
      "unexpected call: LookPath(docker)");
  // The call with "ci" fails and does not use up the queued "install". The last Run meets that
  // expectation; without it the runner would report a second failure on leaving the block, and the
  // macro accepts only one.
  EXPECT_NONFATAL_FAILURE(
      {
        StubRunner runner;
        runner.expectRun("npm", {"install"}, executil::Outcome{});
        auto r = runner.Run("npm", {"ci"}, executil::Options{});
        EXPECT_FALSE(r);
        (void)runner.Run("npm", {"install"}, executil::Options{});
      },
      "unexpected call: Run(npm ci)");
}

TEST(StubRunner, AnExpectedCallNeverMadeFailsAtTheEnd) {
  // The runner is destroyed at the end of the block, inside the macro's reach, and reports the
  // open expectation there.
  EXPECT_NONFATAL_FAILURE(
      {
        StubRunner runner;
        runner.expectRunInteractive("docker", {"compose", "down"}, base::ok());
      },
      "expected call never made: RunInteractive(docker compose down)");
  // Here verify reports the open expectation. The destructor that follows must not report it
  // again, or there would be two failures.
  EXPECT_NONFATAL_FAILURE(
      {
        StubRunner runner;
        runner.expectStart("open", {"-a", "Docker"}, 42L);
        runner.verify();
      },
      "expected call never made: Start(open -a Docker)");
}

TEST(ScriptedPrompter, ShowsTheQuestionAsTheRealPromptDoes) {
  CapturedConsole io;
  ScriptedPrompter p;
  p.answer(true);
  auto yes = p.askYesNo("Install sops now?", io);
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  // The prompter adds the choice and the default to the question, but does not print the scripted
  // answer.
  EXPECT_EQ(io.err(), "Install sops now? [y/N]: ");
  // asked keeps the bare question, without the "[y/N]" suffix.
  EXPECT_EQ(p.asked(), (std::vector<std::string>{"Install sops now?"}));
}

TEST(ScriptedPrompter, FailsOnAQuestionWithoutAnswerAndOnAnAnswerNeverAsked) {
  EXPECT_NONFATAL_FAILURE(
      {
        CapturedConsole io;
        ScriptedPrompter p;
        (void)p.askYesNo("Go on?", io);
      },
      "unexpected question: Go on?");
  // The unused answer is counted when the prompter goes out of scope.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompter p;
        p.answer(false);
      },
      "1 scripted answer(s) never asked for");
}

TEST(FakeHost, EnvironmentAndFoldersAreItsOwn) {
  FakeHost host;
  host.env["VELK_X"] = "1";
  EXPECT_EQ(host.getEnv("VELK_X"), "1");
  // The process normally has a PATH, so an empty result shows that the host does not fall back to
  // the real environment.
  EXPECT_EQ(host.getEnv("PATH"), std::nullopt);
  EXPECT_EQ(host.getEnvOr("PATH", "none"), "none");
  // A child would get HOME and what the test put in env, and nothing else.
  EXPECT_EQ(host.childEnvironment(), (std::vector<std::string>{"HOME=" + host.home, "VELK_X=1"}));
  EXPECT_EQ(host.configDir().value(), host.home + "/.config");
  EXPECT_EQ(host.workingDir().value(), host.scratch() + "/work");
}

TEST(ProcessHost, AnswersWithTheProcesssOwn) {
  auto host = host::NewProcessHost();
  EXPECT_EQ(host->configDir().value(), platform::UserConfigDir().value());
  EXPECT_EQ(host->getEnv("HOME"), platform::GetEnv("HOME"));
  // Compares addresses: it has to be the very same runner object.
  EXPECT_EQ(&host->runner(), &executil::ProcessRunner());
}

}  // namespace
}  // namespace velk::test
