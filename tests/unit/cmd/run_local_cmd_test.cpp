// run-local in process: the refusals before anything is started, and its
// help, from the repository in the host's working directory.
#include <gtest/gtest.h>

#include "cmd_test_util.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback.h"
#endif

namespace velk::test {
namespace {

// The targets decide what may be run: chrome and the Android targets are open, macos is not.
const char* kApp = R"({"category":"apps","techStack":"flutter","mobile":{"targets":["web","android"]}})";
const char* kBackend = R"({"category":"backend","techStack":"nestjs"})";

TEST(RunLocalHandler, BadArgumentsEndWithTheirMessage) {
  struct Case {
    const char* runLocal;
    std::vector<std::string> args;
    std::string err;
  };
  // The cases separate the refusals. "tablet" is no target at all, while "macos" is a known one
  // that this repository does not list. In the last case "a" is no target either, but the message
  // is about the count: three arguments are more than two, and that is checked first.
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
    // The first argument after the command tells which case failed.
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Each refusal comes before any tool is looked for or started.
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
  // Showing the help here is a normal result: it goes to standard output and the status is 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  velk run-local android-emulator <emulator>\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(RunLocalHandler, TheHelpFollowsTheHostsRepository) {
  FakeHost host;
  // A whitelabel repository with perVariant set is one whose help shows the variation flag. The
  // backend repository below has no whitelabel entry, and its help leaves the flag out.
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
  // The empty last argument is the word being completed. The configured targets web and android
  // are offered under their run names, chrome and android-emulator.
  EXPECT_EQ(execute(host, {"__completeNoDesc", "run-local", ""}).out, "chrome\nandroid-emulator\n");
}

#ifndef _WIN32
// A socket of this process listening on 127.0.0.1:port while it lives.
struct Listener {
  // The value -1 means that nothing is held, and the destructor closes only a descriptor that is
  // not negative.
  int fd = -1;
  // Does not throw when the port cannot be taken. It leaves fd at -1, so the caller has to check
  // fd before relying on the port being busy.
  explicit Listener(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence htons here and htonl
    // below.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // listen is tried only after bind has succeeded. A backlog of 1 is enough because no
    // connection is ever accepted.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      // Marks the descriptor as gone, so that the destructor does not close it a second time.
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// The question about a busy port is asked only when the host's terminal
// allows it.
TEST(RunLocalHandler, ABusyPortWithoutATerminalIsRefusedBeforeAnyQuestion) {
  int port = unusedPort();
  // unusedPort gives 0 when it has no port to offer, and the test cannot go on without one.
  ASSERT_NE(port, 0);
  Listener held(port);
  ASSERT_GE(held.fd, 0);
  FakeHost host;
  // The port is known only at run time, so it is spliced into the JSON as the homepage port that
  // run-local is going to check.
  repoHere(host, R"({"category": "web", "techStack": "hugo", "ports": {"homepage": )" + std::to_string(port) + "}}");
  host.facts.stdoutIsTerminal = true;  // the question goes to standard error, which is not one
  auto r = execute(host, {"run-local"});
  EXPECT_NE(r.err.find(kWarn + "Port " + std::to_string(port) + " is already in use locally.\n"), std::string::npos)
      << r.err;
  // The warning about the port is printed first and the refusal comes last, with nothing after it.
  EXPECT_TRUE(
      r.err.ends_with(kDie + "Port " + std::to_string(port) + " is in use and stdin is not interactive. Aborting.\n"))
      << r.err;
  // The question's suffix must not appear: the command gives up without printing a question that
  // nobody could answer.
  EXPECT_EQ(r.err.find("[y/N]"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}
#endif

}  // namespace
}  // namespace velk::test
