/*
 * Checks the port guard from the lookup of listening processes up to the full dialogue that offers
 * to kill them. The listener is a socket of this process or a child probe that announces its port
 * and PIDs over a pipe. The dialogue runs in a second child, because it can end the program and
 * its prompt needs a terminal, which a pseudo-terminal supplies. Such a test starts the listener,
 * confirms ok(), runs the dialogue, compares output and exit status, and then often looks the port
 * up again to see whether the holder lived. On Windows a short set of tests expects valid ports to
 * be reported free.
 */
#include "ports/ports.h"

#include <gtest/gtest.h>

#include "ports/ports_internal.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "support/loopback.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// probes.
extern char** environ;
#endif

namespace velk::ports {
namespace {

using test::kDie;
using test::kInfo;
using test::kWarn;

// What a function says on the console it is handed.
template <typename F>
std::string errOf(F&& f) {
  // Runs f against a captured console and returns its error text. Anything on standard output
  // fails the test, so callers need not check that themselves.
  test::CapturedConsole io;
  f(io.io());
  EXPECT_EQ(io.out(), "");
  return io.err();
}

TEST(PortListeningPIDs, RejectsPortsOutsideTheValidRange) {
  // 0 and 65536 are the nearest values on either side of the valid range 1 to 65535.
  for (int port : {0, 65536, -1, 100000}) {
    auto r = PortListeningPIDs(port);
    ASSERT_FALSE(r) << port;
    EXPECT_EQ(r.error().message, "invalid port: " + std::to_string(port));
  }
}

TEST(PortListeningPIDs, AcceptsTheFirstAndLastPort) {
  // Checks success alone, not the list, since something on the machine may be listening there.
  for (int port : {1, 65535}) EXPECT_TRUE(PortListeningPIDs(port)) << port;
}

TEST(EnsurePortAvailable, ReturnsTheRangeErrorUnchanged) {
  test::CapturedConsole io;
  auto r = EnsurePortAvailable(0, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid port: 0");
}

#ifdef _WIN32

TEST(PortListeningPIDs, ReportsEveryValidPortFreeOnWindows) {
  // Includes ports that a machine may well be serving; the list has to be empty for them too.
  for (int port : {1, 80, 443, 3000, 65535}) {
    auto r = PortListeningPIDs(port);
    ASSERT_TRUE(r) << port;
    EXPECT_TRUE(r->empty()) << port;
  }
}

TEST(EnsurePortAvailable, SucceedsAtOnceOnWindows) {
  for (int port : {1, 80, 65535}) {
    base::Result<void> r;
    EXPECT_EQ(errOf([&](const output::Console& io) { r = EnsurePortAvailable(port, io); }), "") << port;
    EXPECT_TRUE(r) << port;
  }
}

TEST(DescribePID, PrintsOnlyTheNumberOnWindows) {
  EXPECT_EQ(errOf([](const output::Console& io) { describePID("4242", io); }), "PID 4242\n");
}

#else

using namespace std::chrono_literals;

std::string listenProbe() { return VELK_LISTEN_PROBE; }

// The command line the system shows for the listen probe. Under qemu user
// emulation through binfmt_misc the process is the emulator, whose command
// line is its interpreter, the program's full path, then the program's own
// arguments (the "P" flag keeps argv[0]).
std::string shownListenProbe() {
#ifdef VELK_TESTS_UNDER_QEMU
  // The macro is a string literal that joins the path at compile time and names the emulator's
  // entry.
  std::ifstream in("/proc/sys/fs/binfmt_misc/" VELK_TESTS_UNDER_QEMU);
  for (std::string line; std::getline(in, line);) {
    // "interpreter " is 12 characters long, so substr(12) leaves the emulator's path. The probe
    // then appears twice, once as the full path and once as the kept argv[0].
    if (line.starts_with("interpreter ")) return line.substr(12) + " " + listenProbe() + " " + listenProbe();
  }
#endif
  // Also the result under emulation when the entry has no interpreter line.
  return listenProbe();
}
std::string portsProbe() { return VELK_PORTS_PROBE; }

std::string pidText(pid_t pid) { return std::to_string(pid); }

// Under qemu user emulation a killed listener is the emulator, and its
// helper thread can hold the socket for a while after the main thread has
// ended, which /proc already shows as a zombie; whether the holder is gone
// cannot be judged there.
#ifdef VELK_TESTS_UNDER_QEMU
#define VELK_SKIP_KILLS_UNDER_QEMU() GTEST_SKIP() << "a killed emulated listener outlives its zombie main thread"
#else
// A statement without effect, so the call with its semicolon compiles in both builds. The other
// variant returns from the enclosing function, so the macro belongs directly in a test body.
#define VELK_SKIP_KILLS_UNDER_QEMU() (void)0
#endif

// A listening socket of this process on the loopback interface.
struct OwnListener {
  // Stays -1 when any step of the setup fails. Tests read it to tell a missing IPv6 loopback from
  // a working listener.
  int fd = -1;
  int port = 0;
  explicit OwnListener(bool v6) {
    // Close-on-exec keeps the socket out of spawned probes, which would otherwise count as further
    // holders of the port.
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Large enough for either address family. Zeroing leaves the port at 0, so bind picks a free
    // one.
    sockaddr_storage a{};
    socklen_t len;
    if (v6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    // getsockname reads len as the size of the buffer before it writes the actual length, so it is
    // set back to the full size. The port it returns is in network byte order.
    len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~OwnListener() {
    if (fd >= 0) ::close(fd);
  }
};

// A port nothing listens on: test::unusedPort, reserved for this process.
using test::unusedPort;

// velk_listen_probe as a child. Its standard input is a pipe held here:
// closing it ends every process of the probe, so nothing outlives the test.
struct ChildListener {
  pid_t pid = -1;
  int stdinFd = -1;
  int port = 0;
  std::vector<std::string> holders;  // the PIDs the probe announced

  // Starts the probe and waits for its one line of output, the port followed by the PIDs. "40123
  // 501 502" gives port 40123 and holders 501 and 502. Success is not reported here, so callers
  // check ok() first.
  explicit ChildListener(const std::vector<std::string>& flags) {
    int in[2], out[2];
    // Close-on-exec matters for the write end of the input pipe: a probe holding a copy of it
    // would not see end of input when the test closes its own. The copies made by dup2 below do
    // not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args = {listenProbe()};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The contents of pid are unspecified after a failed spawn; -1 keeps finish() from waiting for
    // a stray number.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd = in[1];
    // The test's copy of the output's write end is closed by now, so a probe that dies early gives
    // end of file here instead of a hang.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    std::istringstream words(line);
    // An empty or malformed line leaves port at 0 and the stream failed, so holders stays empty
    // and ok() is false.
    words >> port;
    for (std::string h; words >> h;) holders.push_back(h);
  }

  bool ok() const { return pid > 0 && port > 0 && !holders.empty(); }

  // Closes the probe's input and collects its exit: the wait status.
  int finish() {
    // Closing comes before waiting, because the probe runs until its input ends; the other order
    // could wait forever. Both members are reset to -1, so the destructor does nothing more after
    // an explicit call.
    if (stdinFd >= 0) ::close(stdinFd);
    stdinFd = -1;
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }

  ~ChildListener() { finish(); }
};

// A failed lookup marks the test as failed and returns an empty list, so a test expecting an empty
// list cannot pass on an error.
std::vector<std::string> lookup(int port) {
  auto r = PortListeningPIDs(port);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : std::vector<std::string>{};
}

TEST(PortListeningPIDs, ReportsThisProcessListeningOnIPv4AndIPv6) {
  for (bool v6 : {false, true}) {
    OwnListener l(v6);
    // IPv4 comes first in the loop, so it has been checked by the time a missing IPv6 loopback
    // skips the rest.
    if (l.fd < 0 && v6) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_GE(l.fd, 0);
    // Comparing the whole list also rules out a PID reported twice.
    EXPECT_EQ(lookup(l.port), std::vector<std::string>{pidText(::getpid())}) << (v6 ? "IPv6" : "IPv4");
  }
}

TEST(PortListeningPIDs, ReportsNothingForAPortNobodyListensOn) { EXPECT_TRUE(lookup(unusedPort()).empty()); }

TEST(PortListeningPIDs, ReportsAnotherProcessWithItsPID) {
  ChildListener l({});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(lookup(l.port), std::vector<std::string>{pidText(l.pid)});
}

TEST(PortListeningPIDs, ReportsEveryHolderOfASharedSocketInAscendingOrder) {
  ChildListener l({"--fork"});
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l.holders.size(), 2u);
  auto got = lookup(l.port);
  ASSERT_EQ(got.size(), 2u);
  // Compared as numbers, since text would put "1000" before "999".
  EXPECT_LT(std::stol(got[0]), std::stol(got[1]));
  // The probe may announce its two processes in either order; the set has to match, and the line
  // above has checked the sorting.
  EXPECT_TRUE((got == l.holders) || (got == std::vector<std::string>{l.holders[1], l.holders[0]}));
}

TEST(DescribePID, NamesTheProcessByItsCommandLine) {
  ChildListener l({"--ignore-term", "--fork"});
  ASSERT_TRUE(l.ok());
  // The flags have to show up as well, so the text is the full command line and not just the
  // program name.
  EXPECT_EQ(errOf([&](const output::Console& io) { describePID(pidText(l.pid), io); }),
            "PID " + pidText(l.pid) + ": " + shownListenProbe() + " --ignore-term --fork\n");
}

TEST(DescribePID, SaysWhenTheOwnerCannotBeSeen) {
  EXPECT_EQ(errOf([](const output::Console& io) { describePID("unknown", io); }),
            "PID unknown: a process of another user (not visible)\n");
}

TEST(KillPID, EndsTheListenerSoTheNextLookupSeesNothing) {
  VELK_SKIP_KILLS_UNDER_QEMU();
  struct Case {
    std::vector<std::string> flags;
    int signal;  // what ended it
  };
  // The second process ignores SIGTERM and needs the SIGKILL after the grace
  // period.
  for (const auto& c : {Case{{}, SIGTERM}, Case{{"--ignore-term"}, SIGKILL}}) {
    ChildListener l(c.flags);
    ASSERT_TRUE(l.ok());
    // The lookup follows without a pause, so killPID has to return only after the listener has let
    // go of the socket.
    killPID(pidText(l.pid));
    EXPECT_TRUE(lookup(l.port).empty());
    // The killed child still awaits collection, so its wait status is available here. It proves
    // that a signal ended the probe, not the closing of its input.
    int status = l.finish();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
}

TEST(KillPID, SignalsNothingForIdsThatAreNotAProcess) {
  ChildListener l({});
  ASSERT_TRUE(l.ok());
  // "0" and "-1" would reach the whole process group or every process.
  for (const char* id : {"unknown", "0", "-1", "", "abc", "+1", " 1"}) killPID(id);
  // The listener still being there shows that it was not hit. "+1" and " 1" are in the list
  // because a lenient number parser would read both as PID 1.
  EXPECT_EQ(lookup(l.port), std::vector<std::string>{pidText(l.pid)});
}

TEST(EnsurePortAvailable, ReturnsAtOnceWithoutOutputWhenThePortIsFree) {
  base::Result<void> r;
  std::string err = errOf([&](const output::Console& io) { r = EnsurePortAvailable(unusedPort(), io); });
  EXPECT_TRUE(r);
  EXPECT_EQ(err, "");
}

struct ProbeRun {
  std::string output;  // stdout and stderr together, line ends as "\n"
  // Stays -1 when the probe could not be started or did not exit by itself.
  int status = -1;
};

std::string withoutCarriageReturns(std::string s) {
  // The terminal turns "\n" into "\r\n" on output; without this the expected texts would have to
  // spell that out.
  std::erase(s, '\r');
  return s;
}

// Runs velk_ports_probe on a pseudo-terminal and types the answer once the
// prompt has appeared.
ProbeRun runProbeInTerminal(const std::vector<std::string>& args, const std::string& answer) {
  ProbeRun run;
  // O_NOCTTY keeps this terminal from becoming the test program's own controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  std::string slave = ::ptsname(master);
  std::vector<std::string> all = {portsProbe()};
  all.insert(all.end(), args.begin(), args.end());
  // Prepared before the fork, so the child has nothing left to allocate and goes through plain
  // system calls to exec.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // This works because setsid has just made the child a session leader without a terminal.
    int s = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    // Exit statuses 126 and 127 tell a terminal that would not open from a probe that would not
    // start.
    if (s < 0) ::_exit(126);
    ::dup2(s, 0);
    ::dup2(s, 1);
    ::dup2(s, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const std::string prompt = "Kill process(es) and continue? [y/N] ";
  bool answered = false;
  // One limit for the whole run, not for each wait: after 12 s of output the next poll gets at
  // most 18 s.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Covers a poll error as well as the timeout. The kill ensures that the waitpid after the loop
    // returns.
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      ADD_FAILURE() << "probe did not finish; output so far:\n" << run.output;
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[1024];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the probe has exited
    run.output.append(buf, static_cast<size_t>(n));
    // Searches everything read so far, because the prompt can arrive split over several reads. The
    // flag keeps the answer from being typed again when more output follows.
    if (!answered && run.output.find(prompt) != std::string::npos) {
      answered = true;
      if (::write(master, answer.data(), answer.size()) < 0) ADD_FAILURE() << "cannot type the answer";
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // A probe ended by a signal, including the timeout's SIGKILL, is reported as -1 and so matches
  // no expected exit status.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = withoutCarriageReturns(run.output);
  return run;
}

// Runs velk_ports_probe with standard input from a file; returns stderr.
ProbeRun runProbeWithStdinFrom(const std::string& stdinPath, const std::vector<std::string>& args) {
  ProbeRun run;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The file is opened in the child directly as descriptor 0, so the probe finds no terminal
  // there.
  posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {portsProbe()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  if (rc != 0) {
    ::close(err[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  char buf[1024];
  // Ends when the last write end is closed. The test has closed its own copy above, so that is
  // when the probe is gone.
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The text expected before any prompt or refusal. describe has to bring its own line end for every
// process it lists.
std::string heldLines(int port, const std::string& describe) {
  return kWarn + "Port " + std::to_string(port) + " is already in use locally.\n" + kInfo + "Process(es) using port " +
         std::to_string(port) + ":\n" + describe;
}

TEST(EnsurePortAvailable, KillsTheHolderWhenTheAnswerIsYes) {
  VELK_SKIP_KILLS_UNDER_QEMU();
  // The answers vary letter case, the short form and surrounding blanks; each has to count as a
  // yes.
  for (const std::string answer : {"  YES \t\n", "y\n", "Yes\n"}) {
    ChildListener l({});
    ASSERT_TRUE(l.ok());
    std::string port = std::to_string(l.port);
    auto run = runProbeInTerminal({"ensure", port}, answer);
    // The typed answer is part of the expected output because the terminal echoes it after the
    // prompt.
    std::string expected = heldLines(l.port, "PID " + pidText(l.pid) + ": " + shownListenProbe() + "\n") +
                           "Kill process(es) and continue? [y/N] " + withoutCarriageReturns(answer) + kInfo +
                           "Killing PID " + pidText(l.pid) + "...\n" + kInfo + "Port " + port +
                           " is now available.\nok\n";
    EXPECT_EQ(run.output, expected) << "answer " << answer;
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(lookup(l.port).empty());
    int status = l.finish();
    // SIGTERM as the cause shows that the guard ended the holder before finish() closed its input.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  }
}

TEST(EnsurePortAvailable, EndsTheProgramOnAnyOtherAnswer) {
  // "\x04" at the start of a line is the terminal's end of input.
  for (const std::string answer : {"j\n", "n\n", "\n", "yess\n", "y es\n", "\x04"}) {
    ChildListener l({});
    ASSERT_TRUE(l.ok());
    auto run = runProbeInTerminal({"ensure", std::to_string(l.port)}, answer);
    // An empty answer counts as a no. For the end-of-input key nothing is expected between the
    // prompt and the message, as the terminal does not echo it.
    EXPECT_TRUE(run.output.ends_with("Kill process(es) and continue? [y/N] " +
                                     (answer == "\x04" ? std::string() : answer) + kDie + "Aborted because port " +
                                     std::to_string(l.port) + " is still in use.\n"))
        << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.find("Killing PID"), std::string::npos);
    EXPECT_EQ(lookup(l.port), std::vector<std::string>{pidText(l.pid)}) << "the holder must live on";
  }
}

TEST(EnsurePortAvailable, KillsTwoHoldersInLookupOrder) {
  VELK_SKIP_KILLS_UNDER_QEMU();
  ChildListener l({"--fork"});
  ASSERT_TRUE(l.ok());
  // Taken before the run, since afterwards there is no holder left to ask for. The list also fixes
  // the order in which the kill messages must appear.
  auto pids = lookup(l.port);
  ASSERT_EQ(pids.size(), 2u);
  std::string port = std::to_string(l.port);
  auto run = runProbeInTerminal({"ensure", port}, "y\n");
  EXPECT_TRUE(run.output.ends_with("[y/N] y\n" + kInfo + "Killing PID " + pids[0] + "...\n" + kInfo + "Killing PID " +
                                   pids[1] + "...\n" + kInfo + "Port " + port + " is now available.\nok\n"))
      << run.output;
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(lookup(l.port).empty());
}

TEST(EnsurePortAvailable, EndsTheProgramWhenTheKilledHolderIsReplaced) {
  // A holder that hands its socket to a new process when asked to stop, as a
  // supervisor restarting a server would.
  ChildListener l({"--respawn-on-term"});
  ASSERT_TRUE(l.ok());
  std::string port = std::to_string(l.port);
  auto run = runProbeInTerminal({"ensure", port}, "y\n");
  // The PID named is the original holder's. The port is still taken after the kill, so the guard
  // gives up instead of asking again.
  EXPECT_TRUE(run.output.ends_with(kInfo + "Killing PID " + pidText(l.pid) + "...\n" + kDie + "Port " + port +
                                   " is still in use after kill attempt.\n"))
      << run.output;
  EXPECT_EQ(run.status, 1);
}

TEST(EnsurePortAvailable, RefusesBeforeAnyPromptWhenStdinIsNotATerminal) {
  ChildListener l({});
  ASSERT_TRUE(l.ok());
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/velk-answer-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // The file holds a valid yes. If the guard read it, the holder would be killed; the same refusal
  // is expected for this file as for the empty /dev/null.
  ASSERT_EQ(::write(fd, "y\n", 2), 2);
  ::close(fd);
  std::string port = std::to_string(l.port);
  for (const std::string& in : {std::string(path), std::string("/dev/null")}) {
    auto run = runProbeWithStdinFrom(in, {"ensure", port});
    EXPECT_EQ(run.output, heldLines(l.port, "PID " + pidText(l.pid) + ": " + shownListenProbe() + "\n") + kDie +
                              "Port " + port + " is in use and stdin is not interactive. Aborting.\n")
        << "stdin from " << in;
    EXPECT_EQ(run.status, 1);
  }
  ::unlink(path);
  EXPECT_EQ(lookup(l.port), std::vector<std::string>{pidText(l.pid)});
}

// Stdin and stderr replaced for one test; both come back when it ends.
struct RedirectedStdio {
  // Member initialisers run before the constructor's body, so both originals are saved before dup2
  // replaces them.
  int savedIn = ::dup(0);
  int savedErr = ::dup(2);
  RedirectedStdio(const char* in, const char* err) {
    int i = ::open(in, O_RDONLY);
    int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(i, 0);
    ::dup2(e, 2);
    ::close(i);
    ::close(e);
  }
  ~RedirectedStdio() {
    ::dup2(savedIn, 0);
    ::dup2(savedErr, 2);
    ::close(savedIn);
    ::close(savedErr);
  }
};

TEST(EnsurePortAvailable, RefusalIsReturnedToTheCaller) {
  ChildListener l({});
  ASSERT_TRUE(l.ok());
  char errPath[] = "/tmp/velk-guard-err-XXXXXX";
  int fd = ::mkstemp(errPath);
  ASSERT_GE(fd, 0);
  ::close(fd);
  base::Result<void> r;
  {
    // Through the process's own console: the refusal must not reach the
    // real standard error either.
    RedirectedStdio stdio("/dev/null", errPath);
    // The result is stored outside the block, so the checks run after the descriptors are back and
    // their messages reach the real standard error.
    r = EnsurePortAvailable(l.port, output::ProcessConsole());
  }
  std::FILE* f = std::fopen(errPath, "r");
  ASSERT_NE(f, nullptr);
  std::string printed;
  // c is an int, so the byte 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) printed.push_back(static_cast<char>(c));
  std::fclose(f);
  ::unlink(errPath);
  ASSERT_FALSE(r.has_value());
  // The refusal comes back as a value with exit code 1, and the test program goes on running. Its
  // message carries no kDie prefix.
  EXPECT_EQ(r.error().kind, base::ErrorKind::refusal);
  EXPECT_EQ(r.error().code, 1);
  EXPECT_EQ(r.error().message, "Port " + std::to_string(l.port) + " is in use and stdin is not interactive. Aborting.");
  EXPECT_EQ(printed.find(kDie), std::string::npos) << "the caller prints the refusal, not the guard: " << printed;
  EXPECT_EQ(lookup(l.port), std::vector<std::string>{pidText(l.pid)});
}

#ifdef __linux__
TEST(ListeningInodes, SocketDiagnosticsAndProcTablesAgreeOnTheSocket) {
  for (bool v6 : {false, true}) {
    OwnListener l(v6);
    if (l.fd < 0 && v6) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_GE(l.fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(l.fd, &st), 0);
    // The inode number that fstat gives for a socket is the one by which the kernel's tables list
    // it, so it serves as the reference for both sources.
    std::vector<unsigned long long> want = {static_cast<unsigned long long>(st.st_ino)};
    auto diag = sockDiagListeningInodes(l.port);
#ifdef VELK_TESTS_UNDER_QEMU
    if (!diag) GTEST_SKIP() << "qemu user emulation passes no socket-diagnostics netlink through";
#endif
    ASSERT_TRUE(diag) << "socket diagnostics unavailable";
    EXPECT_EQ(*diag, want);
    auto proc = procNetListeningInodes(l.port);
    ASSERT_TRUE(proc) << proc.error().message;
    EXPECT_EQ(*proc, want);
  }
  int unused = unusedPort();
  // The fallback {1} makes a failed query differ from the expected empty list; an empty fallback
  // would let the failure pass.
  EXPECT_EQ(sockDiagListeningInodes(unused).value_or(std::vector<unsigned long long>{1}),
            std::vector<unsigned long long>{});
  EXPECT_EQ(procNetListeningInodes(unused).value_or(std::vector<unsigned long long>{1}),
            std::vector<unsigned long long>{});
}

TEST(PortListeningPIDs, CountsASocketWhoseOwnerCannotBeSeenAsInUse) {
  // The listener inherits this user. As root's process it is hidden from a probe that runs as
  // nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another user at a root process's socket";
  ChildListener l({});
  ASSERT_TRUE(l.ok());
  std::string port = std::to_string(l.port);
  // A plain lookup shows no prompt, so the answer is not typed.
  auto looked = runProbeInTerminal({"--as-nobody", "lookup", port}, "");
  EXPECT_EQ(looked.output, "unknown\n");

  auto run = runProbeInTerminal({"--as-nobody", "ensure", port}, "y\n");
  // Even after a yes there is no PID to signal, so the port stays taken and the run ends with
  // status 1.
  EXPECT_EQ(run.output, heldLines(l.port, "PID unknown: a process of another user (not visible)\n") +
                            "Kill process(es) and continue? [y/N] y\n" + kInfo + "Killing PID unknown...\n" + kDie +
                            "Port " + port + " is still in use after kill attempt.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lookup(l.port), std::vector<std::string>{pidText(l.pid)});
}
#endif

#endif  // _WIN32

}  // namespace
}  // namespace velk::ports
