/*
 * Tests the docker helpers on two levels: text and file functions called directly, and askDocker
 * run as a real child process against a fake docker placed first on PATH. FakeDocker steers that
 * program through environment variables and gives it a scratch directory, where it notes the ids
 * of processes that hang. The timeout test reads those ids back to see that nothing survived. The
 * process tests need POSIX signals and are left out on Windows.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "devenv/docker.h"
#include "process_watch.h"
#include "scoped_env.h"
#include "support.h"

namespace velk::devenv {
namespace {
using namespace std::chrono_literals;
#ifndef _WIN32
using test::endsSoon;
#endif

TEST(ParseDockerPortConflict, FindsTheHostPortOfTheFirstConflict) {
  // The first conflict wins, so the second text gives 6379 and not 1. A bracketed IPv6 address is
  // accepted. 99999999999 does not fit an int and gives no port instead of a wrapped one, and the
  // match is case-sensitive.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"Error response from daemon: Bind for 0.0.0.0:5432 failed: port is already allocated", 5432},
      {"pulling\nBind for 127.0.0.1:6379 failed: port is already allocated\nBind for 0.0.0.0:1 failed: port is "
       "already allocated\n",
       6379},
      {"Bind for [::]:8080 failed: port is already allocated", 8080},
      {"Bind for 0.0.0.0:99999999999 failed: port is already allocated", std::nullopt},
      {"Bind for 0.0.0.0: failed: port is already allocated", std::nullopt},
      {"bind for 0.0.0.0:5432 failed: port is already allocated", std::nullopt},
      {"listen tcp 0.0.0.0:5432: bind: address already in use", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseDockerPortConflict(text), want) << text;
}

TEST(SplitLines, TrimsAndDropsEmptyLines) {
  EXPECT_EQ(splitLines("  pg \n\n\t cache\r\n  \n"), (std::vector<std::string>{"pg", "cache"}));
  EXPECT_TRUE(splitLines(" \n ").empty());
}

TEST(IsExistingFile, DirectoriesAndMissingPathsAreNotFiles) {
  test::TempDir dir;
  test::writeFile(dir.path + "/f", "x");
  EXPECT_TRUE(isExistingFile(dir.path + "/f"));
  EXPECT_FALSE(isExistingFile(dir.path));
  EXPECT_FALSE(isExistingFile(dir.path + "/missing"));
}

#ifndef _WIN32
// The docker stand-in first on PATH, keeping its counters in a scratch
// directory.
struct FakeDocker {
  // Declared before env so that it is destroyed after it: the variables are put back before the
  // directory they point to goes away.
  test::TempDir state;
  test::ScopedEnv env;
  FakeDocker() {
    env.set("PATH", test::fakesDir() + ":" + std::getenv("PATH"));
    env.set("VELK_FAKE_STATE", state.path);
    env.set("VELK_FAKE_LOG", "");
  }
  // Every process the hung calls were made of: the stand-in and its child.
  std::vector<pid_t> hung() const {
    std::vector<pid_t> pids;
    std::istringstream in(test::readFile(state.path + "/docker-hung"));
    // Extraction stops at the end of the text or at the first word that is not a number; an empty
    // file gives no ids.
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }
};

TEST(AskDocker, GivesTheAnswerOrTheFailureWithWhatDockerSaid) {
  FakeDocker docker;
  docker.env.set("VELK_FAKE_PS_FILTER", "pg");
  docker.env.set("VELK_FAKE_RM_FAIL", "1");
  // The answer keeps docker's trailing newline; splitting and trimming are left to the caller.
  EXPECT_EQ(askDocker({"ps", "--filter", "publish=5432", "--format", "{{.Names}}"}).value_or("<error>"), "pg\n");
  auto failed = askDocker({"rm", "-f", "pg"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, base::ErrorKind::exit_status);
  EXPECT_EQ(failed.error().message, "exit status 1: Error response from daemon: No such container: pg\n");
}

TEST(AskDocker, DockerThatNeverAnswersIsEndedWithWhatItStarted) {
  FakeDocker docker;
  docker.env.set("VELK_FAKE_DOCKER_HANG", "ps");
  auto r = askDocker({"ps", "--filter", "publish=5432", "--format", "{{.Names}}"}, 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "docker ps --filter publish=5432 --format {{.Names}} did not answer within 300ms");
  auto pids = docker.hung();
  // Guards the loop below: with no recorded ids it would check nothing and pass.
  ASSERT_EQ(pids.size(), 2u) << "the stand-in never hung";
  for (pid_t pid : pids) {
    if (endsSoon(pid)) continue;
    // A survivor is reported first and then killed, so a failing run leaves no stray process
    // behind.
    ADD_FAILURE() << "process " << pid << " outlived the question";
    ::kill(pid, SIGKILL);
  }
}
#endif

}  // namespace
}  // namespace velk::devenv
