#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "executil/executil.h"
#include "executil/internal.h"
#include "executil/process_tree.h"
#include "support/captured_console.h"
#include "support/process_watch.h"
#include "support/support.h"
#include "support/velk_alone.h"

namespace velk::executil {
namespace {

using test::alive;
using test::endsSoon;

constexpr size_t kMiB = 1 << 20;

Options captureAll() {
  Options o;
  o.in = Stdin::null;
  o.out = Stream::capture;
  o.err = Stream::capture;
  return o;
}

Outcome mustRunSh(const std::string& script, Options o = captureAll()) {
  auto r = executil::Run("sh", {"-c", script}, o);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? *r : Outcome{};
}

TEST(Run, CapturesBothStreamsAndStatus) {
  auto r = mustRunSh("printf 'out\\n\\n'; printf err >&2; exit 7");
  EXPECT_EQ(r.out, "out\n\n");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 7);
  EXPECT_FALSE(r.signaled);
}

TEST(Run, ChildFillingBothPipesCompletes) {
  // stderr first: a runner that drained stdout before stderr would wait
  // forever on a child blocked writing to a full stderr pipe.
  auto r = mustRunSh("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2");
  EXPECT_EQ(r.out.size(), kMiB);
  EXPECT_EQ(r.err.size(), 2 * kMiB);
  EXPECT_EQ(r.status, 0);
}

TEST(Run, StdinTextIsDelivered) {
  Options o = captureAll();
  o.in = Stdin::text;
  o.stdinText = "hello\nworld";
  auto r = executil::Run("cat", {}, o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->out, "hello\nworld");

  // Large in both directions at once: the input is written while the output
  // is read.
  std::string big(2 * kMiB, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
  o.stdinText = big;
  r = executil::Run("cat", {}, o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->out, big);
}

TEST(Run, ChildThatIgnoresStdinDoesNotHurtUs) {
  // The child exits without reading; writing the rest would raise SIGPIPE
  // here if it were not kept from this process.
  Options o = captureAll();
  o.in = Stdin::text;
  o.stdinText = std::string(4 * kMiB, 'y');
  auto r = executil::Run("sh", {"-c", "exit 0"}, o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 0);
}

TEST(Run, NullStdinReadsAsEmpty) {
  auto r = executil::Run("cat", {}, captureAll());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->status, 0);
}

TEST(Run, ExtraEnvOverridesAndLastEntryWins) {
  ASSERT_EQ(setenv("VELK_EXECUTIL_PARENT", "parent", 1), 0);
  Options o = captureAll();
  o.extraEnv = {"VELK_EXECUTIL_A=first", "VELK_EXECUTIL_PARENT=child", "VELK_EXECUTIL_A=second"};
  auto r = executil::Run("sh", {"-c", "env"}, o);
  unsetenv("VELK_EXECUTIL_PARENT");
  ASSERT_TRUE(r.has_value());
  std::istringstream lines(r->out);
  std::vector<std::string> ours;
  bool sawPath = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("VELK_EXECUTIL_", 0) == 0) ours.push_back(line);
    if (line.rfind("PATH=", 0) == 0) sawPath = true;
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"VELK_EXECUTIL_A=second", "VELK_EXECUTIL_PARENT=child"}));
  EXPECT_TRUE(sawPath) << "the rest of the environment is inherited";
}

TEST(Run, WorkingDirectoryIsHonoured) {
  test::TempDir dir;
  Options o = captureAll();
  o.dir = dir.path;
  auto r = executil::Run("sh", {"-c", "pwd -P"}, o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, dir.path + "\n");

  // A relative path with a slash is found in the child's directory.
  test::writeFile(dir.path + "/tool.sh", "#!/bin/sh\necho from-tool\n");
  ASSERT_EQ(chmod((dir.path + "/tool.sh").c_str(), 0755), 0);
  r = executil::Run("./tool.sh", {}, o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->out, "from-tool\n");
}

TEST(Run, MissingWorkingDirectory) {
  test::TempDir dir;
  Options o = captureAll();
  o.dir = dir.path + "/gone";
  auto r = executil::Run("sh", {"-c", "true"}, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "chdir " + dir.path + "/gone: no such file or directory");
}

TEST(Run, DiscardAndTee) {
  test::CapturedConsole io;
  Options o = captureAll();
  o.out = Stream::tee;
  o.err = Stream::discard;
  o.tee = &io.io();
  auto r = executil::Run("sh", {"-c", "echo shown; echo hidden >&2"}, o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "shown\n");
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(io.out(), "shown\n");
  EXPECT_EQ(io.err(), "");

  // Standard error goes to the console's error side, and is kept too.
  o.out = Stream::capture;
  o.err = Stream::tee;
  r = executil::Run("sh", {"-c", "echo data; echo progress >&2"}, o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "data\n");
  EXPECT_EQ(r->err, "progress\n");
  EXPECT_EQ(io.out(), "shown\n");
  EXPECT_EQ(io.err(), "progress\n");
}

TEST(Run, SignaledChild) {
  auto r = mustRunSh("kill -9 $$");
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST(Run, ProgramThatCannotBeRun) {
  test::TempDir dir;
  test::writeFile(dir.path + "/plain.txt", "not a program\n");
  ASSERT_EQ(chmod((dir.path + "/plain.txt").c_str(), 0644), 0);
  struct Case {
    std::string program, want;
    base::ErrorKind kind;
  } cases[] = {
      {"velk-no-such-program", "exec: \"velk-no-such-program\": executable file not found in $PATH",
       base::ErrorKind::not_found},
      {dir.path + "/missing",
       "exec: \"" + dir.path + "/missing\": stat " + dir.path + "/missing: no such file or directory",
       base::ErrorKind::not_found},
      {dir.path + "/plain.txt", "exec: \"" + dir.path + "/plain.txt\": permission denied", base::ErrorKind::generic},
  };
  for (const auto& c : cases) {
    auto r = executil::Run(c.program, {}, captureAll());
    ASSERT_FALSE(r.has_value()) << c.program;
    EXPECT_EQ(r.error().message, c.want);
    EXPECT_EQ(r.error().kind, c.kind) << c.program;
  }
}

TEST(Start, ChildRunsOnInItsOwnSession) {
  auto pid = Start("sleep", {"30"}, {});
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  pid_t p = static_cast<pid_t>(*pid);
  EXPECT_EQ(kill(p, 0), 0);
  // A session of its own: the terminal's interrupt and our exit leave it be.
  // Under qemu user emulation the spawn returns before the child has left
  // our session (its vfork is a plain fork), so the change is waited for.
  for (int i = 0; i < 500 && getsid(p) != p; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(getsid(p), p);
  EXPECT_NE(getsid(p), getsid(0));
  kill(p, SIGKILL);
  int st = 0;
  EXPECT_EQ(waitpid(p, &st, 0), p);
  EXPECT_TRUE(WIFSIGNALED(st));
}

TEST(Start, MissingProgram) {
  auto pid = Start("velk-no-such-program", {}, {});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error().kind, base::ErrorKind::not_found);
}

TEST(RunCapture, GitOutsideAnyRepository) {
  test::TempDir dir;  // under the system's temporary directory, not in a repository
  auto plain = executil::Run("git", {"rev-parse", "--show-toplevel"}, [&] {
    Options o = captureAll();
    o.dir = dir.path;
    return o;
  }());
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->status, 128) << "is " << dir.path << " inside a repository?";

  auto r = RunCapture("git", {"rev-parse", "--show-toplevel"}, dir.path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "exit status 128: " + plain->err);
  EXPECT_EQ(r.error().message.rfind("exit status 128: fatal: not a git repository", 0), 0u) << r.error().message;
  EXPECT_EQ(r.error().message.back(), '\n');
  EXPECT_EQ(r.error().kind, base::ErrorKind::exit_status);
  EXPECT_EQ(r.error().code, 128);
}

TEST(RunCapture, OutputExactlyAsWritten) {
  test::TempDir dir;
  test::gitInit(dir.path);
  auto r = RunCapture("git", {"rev-parse", "--show-toplevel"}, dir.path);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, dir.path + "\n");

  auto blank = RunCapture("sh", {"-c", "printf 'a\\n\\n'"}, "");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(*blank, "a\n\n");
}

TEST(RunCapture, FailureKeepsStderrOnlyAndStdinIsEmpty) {
  auto r = RunCapture("sh", {"-c", "cat; echo partial; exit 3"}, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "exit status 3: ");
  EXPECT_EQ(r.error().code, 3);

  auto missing = RunCapture("velk-no-such-program", {}, "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "exec: \"velk-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(missing.error().kind, base::ErrorKind::not_found);

  // A failed child ends the command through the caller, so what the caller
  // holds is still released on the way out.
  auto failed = RunInteractive("sh", {"-c", "exit 3"}, "", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, base::ErrorKind::silent_exit);
  EXPECT_EQ(failed.error().code, 3);
}

TEST(IsInteractiveTerminal, OnlyCharacterDevices) {
  EXPECT_FALSE(IsInteractiveTerminal(nullptr));

  std::FILE* regular = std::tmpfile();
  ASSERT_NE(regular, nullptr);
  EXPECT_FALSE(IsInteractiveTerminal(regular));
  std::fclose(regular);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* piped = fdopen(fds[0], "r");
  EXPECT_FALSE(IsInteractiveTerminal(piped));
  std::fclose(piped);
  close(fds[1]);

  std::FILE* null = std::fopen("/dev/null", "r");
  ASSERT_NE(null, nullptr);
  EXPECT_TRUE(IsInteractiveTerminal(null));
  std::fclose(null);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::FILE* terminal = std::fopen(ptsname(master), "r+");
  ASSERT_NE(terminal, nullptr);
  EXPECT_TRUE(IsInteractiveTerminal(terminal));
  std::fclose(terminal);
  close(master);
}

TEST(IsInteractiveTerminal, StdinRedirectedFromAFile) {
  test::TempDir dir;
  test::writeFile(dir.path + "/in", "data\n");
  std::FILE* in = std::fopen((dir.path + "/in").c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::fflush(stdin);
  int saved = dup(0);
  ASSERT_EQ(dup2(fileno(in), 0), 0);
  bool interactive = IsInteractiveTerminal(stdin);
  dup2(saved, 0);
  close(saved);
  std::fclose(in);
  EXPECT_FALSE(interactive);
}

TEST(LookPath, SearchesAbsoluteEntriesInOrder) {
  test::TempDir dir;
  std::string first = dir.sub("first"), second = dir.sub("second"), third = dir.sub("third");
  test::writeFile(first + "/tool", "not executable");
  ASSERT_EQ(chmod((first + "/tool").c_str(), 0644), 0);
  test::writeFile(second + "/tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod((second + "/tool").c_str(), 0755), 0);
  test::writeFile(third + "/tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod((third + "/tool").c_str(), 0755), 0);
  dir.sub("first/dironly");

  EXPECT_EQ(findInPath("tool", first + ":" + second + ":" + third), second + "/tool");
  EXPECT_EQ(findInPath("tool", first + ":" + third + "/"), third + "/tool");
  EXPECT_EQ(findInPath("tool", first), std::nullopt);
  EXPECT_EQ(findInPath("dironly", first), std::nullopt);
  EXPECT_EQ(findInPath("tool", ""), std::nullopt);
  EXPECT_EQ(findInPath(second + "/tool", ""), second + "/tool");
  EXPECT_EQ(findInPath(first + "/tool", ""), std::nullopt);

  // Relative entries would run whatever sits in the current directory.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(second);
  auto relative = findInPath("tool", ":.:second");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative, std::nullopt);

  auto sh = LookPath("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ((*sh)[0], '/');
  EXPECT_EQ(std::filesystem::path(*sh).filename(), "sh");
}

TEST(RunInteractive, InProcessResults) {
  EXPECT_TRUE(RunInteractive("true", {}, "", {}).has_value());

  auto missing = RunInteractive("velk-no-such-program", {}, "", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "start velk-no-such-program: exec: \"velk-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(missing.error().kind, base::ErrorKind::not_found);
}

// RunInteractive's signal handling touches the whole process, so these run it
// inside the probe program, which passes a failed child's status on as main
// does, and watch from here.
Outcome runProbe(const std::vector<std::string>& args, const std::string& dir = "") {
  Options o = captureAll();
  o.dir = dir;
  auto r = executil::Run(VELK_EXECUTIL_PROBE, args, o);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? *r : Outcome{};
}

TEST(RunInteractive, ChildStatusBecomesTheProgramStatus) {
  auto failed = runProbe({"sh", "-c", "echo from-child; exit 3"});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.out, "from-child\n") << "nothing after the child runs";

  auto fine = runProbe({"sh", "-c", "echo from-child; exit 0"});
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.out, "from-child\nok\n");

  auto missing = runProbe({"velk-no-such-program"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out,
            "start velk-no-such-program: exec: \"velk-no-such-program\": executable file not found in $PATH\n");
}

TEST(RunInteractive, DirectoryAndExtraEnvironment) {
  test::TempDir dir;
  auto r = RunInteractive("sh", {"-c", "pwd -P > seen; printf '%s' \"$VELK_EXECUTIL_X\" >> seen"}, dir.path,
                          {"VELK_EXECUTIL_X=one", "VELK_EXECUTIL_X=two"});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(test::readFile(dir.path + "/seen"), dir.path + "\ntwo");
}

bool waitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The probe inherits this process's dispositions, and one ignored here (the
// suite started under nohup) would stay ignored there: velk leaves a signal
// it was started ignoring alone.
class DefaultDispositions {
 public:
  explicit DefaultDispositions(std::initializer_list<int> sigs) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : sigs) {
      struct sigaction old {};
      if (sigaction(s, &dfl, &old) == 0) saved_.emplace_back(s, old);
    }
  }
  ~DefaultDispositions() {
    for (const auto& [s, old] : saved_) sigaction(s, &old, nullptr);
  }
  DefaultDispositions(const DefaultDispositions&) = delete;
  DefaultDispositions& operator=(const DefaultDispositions&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

TEST(RunInteractive, SignalKillsTheChildAndReturnsItsResult) {
  DefaultDispositions dispositions({SIGTERM, SIGINT});
  for (int sig : {SIGTERM, SIGINT}) {
    test::TempDir dir;
    std::string marker = dir.path + "/marker";
    Outcome probe;
    std::thread runner([&] {
      // The child says who it and its parent (the probe) are, then becomes
      // a long sleep under the same process id.
      probe = runProbe(
          {"--raise-after", "sh", "-c", "echo $$ $PPID > marker.tmp && mv marker.tmp marker; exec sleep 30"}, dir.path);
    });
    bool ready = waitForFile(marker);
    pid_t child = 0, prober = 0;
    if (ready) {
      std::istringstream(test::readFile(marker)) >> child >> prober;
      EXPECT_GT(prober, 0);
      if (prober > 0) kill(prober, sig);
    }
    runner.join();
    ASSERT_TRUE(ready) << "the child never started";

    EXPECT_EQ(probe.out, "signal: killed\n") << "signal " << sig;
    // The probe lived on after the signal, and its own SIGTERM afterwards
    // ended it: the handling before the call was back in place.
    EXPECT_TRUE(probe.signaled);
    EXPECT_EQ(probe.status, 128 + SIGTERM);
    EXPECT_EQ(kill(child, 0), -1) << "the child was killed and reaped";
  }
}

// Ends the processes whose ids a test's children wrote to the file, so a
// failing test leaves nothing behind.
void killListed(const std::string& pidFile) {
  std::istringstream ids(test::readFile(pidFile));
  for (pid_t pid; ids >> pid;) {
    if (pid > 0) kill(pid, SIGKILL);
  }
}

// Run on a thread of its own: a call still running after a generous minute
// fails the test, and ending the listed processes lets it return.
Outcome runGuarded(const std::vector<std::string>& args, const Options& o, const std::string& pidFile) {
  auto call = std::async(std::launch::async, [&] {
    return executil::Run(args.front(), {args.begin() + 1, args.end()}, o);
  });
  if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "Run did not return while the child's leftover process lived";
    killListed(pidFile);
  }
  auto r = call.get();
  killListed(pidFile);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? *r : Outcome{};
}

TEST(Run, EndsWithTheChildNotWithWhatItLeftHoldingThePipes) {
  test::TempDir dir;
  std::string pids = dir.path + "/pids";
  // The child leaves a process behind holding both pipes open, and writes
  // more than a pipe holds before it ends, so its last bytes still wait in
  // the pipe when its end is seen.
  auto r = runGuarded(
      {"sh", "-c", "sleep 600 & echo $! > '" + pids + "'; head -c 300000 /dev/zero; echo tail; echo err >&2; exit 4"},
      captureAll(), pids);
  EXPECT_EQ(r.out.size(), 300005u);
  EXPECT_TRUE(r.out.ends_with("tail\n"));
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_FALSE(r.timedOut);
}

TEST(Run, LimitsKillTheChildAndSayWhich) {
  struct Case {
    std::string name, script;
    std::chrono::milliseconds timeout;
    size_t maxCapture;
    bool timedOut, overflowed;
    std::string out;
  } cases[] = {
      {"runs too long", "echo early; exec sleep 600", std::chrono::milliseconds(300), 0, true, false, "early\n"},
      {"writes too much", "exec yes", std::chrono::milliseconds(0), 4096, false, true, ""},
      {"too much on stderr", "exec yes >&2", std::chrono::milliseconds(0), 4096, false, true, ""},
      {"exactly at the cap", "printf abc", std::chrono::milliseconds(60000), 3, false, false, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Options o = captureAll();
    o.timeout = c.timeout;
    o.maxCapture = c.maxCapture;
    auto r = runGuarded({"sh", "-c", c.script}, o, dir.path + "/none");
    EXPECT_EQ(r.timedOut, c.timedOut);
    EXPECT_EQ(r.overflowed, c.overflowed);
    bool killed = c.timedOut || c.overflowed;
    EXPECT_EQ(r.signaled, killed);
    if (killed) {
      EXPECT_EQ(r.status, 128 + SIGKILL);
    }
    if (!c.overflowed) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_LE(r.out.size() + r.err.size(), std::max<size_t>(c.maxCapture, 4096) * 2);
  }
}

TEST(Start, OutputGoesWhereAsked) {
  for (StartOutput where : {StartOutput::null, StartOutput::terminal}) {
    test::TempDir dir;
    std::string outFile = dir.path + "/out", errFile = dir.path + "/err";
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    std::fflush(stdout);
    std::fflush(stderr);
    int savedOut = dup(1), savedErr = dup(2);
    dup2(out, 1);
    dup2(err, 2);
    auto pid = Start("sh", {"-c", "echo to-out; echo to-err >&2; read line; echo read \"$line\""}, {}, where);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(out);
    close(err);
    ASSERT_TRUE(pid.has_value()) << pid.error().message;
    int st = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(*pid), &st, 0), static_cast<pid_t>(*pid));
    bool shown = where == StartOutput::terminal;
    // Standard input is the null device either way.
    EXPECT_EQ(test::readFile(outFile), shown ? "to-out\nread \n" : "");
    EXPECT_EQ(test::readFile(errFile), shown ? "to-err\n" : "");
  }
}

// The wait status of a forked copy of this test once it ends; one still
// running after a generous minute fails the test and is killed.
int waitForRunner(pid_t runner) {
  int st = 0;
  pid_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((got = waitpid(runner, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (got != runner) {
    ADD_FAILURE() << "the forked run did not end";
    kill(runner, SIGKILL);
    waitpid(runner, &st, 0);
  }
  return st;
}

// A foreground child (inherited stdin) of a process that is sent a signal
// alone: the child gets it too, and the process ends by it only after the
// child has ended. Run in a forked copy of this test, since the signal ends it.
TEST(Run, TerminateAndHangupReachTheForegroundChildFirst) {
  struct Case {
    int sig;
    bool ignoredBefore;
  } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}, {SIGINT, false}, {SIGQUIT, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.ignoredBefore ? ", ignored" : ""));
    test::TempDir dir;
    std::string marker = dir.path + "/child";
    std::fflush(nullptr);
    pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      // Whoever started the suite (nohup, a job runner) may have left the
      // signal ignored or handled: the case says what it is.
      signal(c.sig, c.ignoredBefore ? SIG_IGN : SIG_DFL);
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      Options o;
      o.out = Stream::discard;
      o.err = Stream::discard;
      auto r = executil::Run(
          "sh", {"-c", "echo $$ > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'; exec sleep 600"},
          o);
      _exit(r && r->signaled ? 42 : 43);
    }
    bool ready = waitForFile(marker);
    pid_t child = 0;
    if (ready) std::istringstream(test::readFile(marker)) >> child;
    if (child > 0) kill(runner, c.sig);
    if (c.ignoredBefore && child > 0) {
      // Still running: the signal this process ignored is not passed on.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(kill(child, 0), 0) << "an ignored signal reached the child";
      kill(child, SIGTERM);
    }
    int st = waitForRunner(runner);
    bool childGone = child > 0 && kill(child, 0) == -1 && errno == ESRCH;
    if (child > 0 && !childGone) kill(child, SIGKILL);
    ASSERT_TRUE(ready) << "the child never started";
    EXPECT_TRUE(childGone) << "the child outlived the process that ran it";
    if (c.ignoredBefore) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 42) << "the run goes on and reports the child's end";
    } else {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << "the process ends by the signal it was sent";
    }
  }
}

// The ids a test's shell wrote, one per line, once the file is complete.
std::vector<pid_t> readPids(const std::string& file, size_t count) {
  std::vector<pid_t> pids;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pids.clear();
    std::istringstream ids(test::readFile(file));
    for (pid_t pid; ids >> pid;) pids.push_back(pid);
    if (pids.size() >= count) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "fewer than " << count << " ids in " << file;
  return pids;
}

// Every process that a foreground run started, children of children
// included, is gone when the run ends, whether a signal ended it or the
// child ended by itself; a process started to outlive us (a session of its
// own) and one that was ours before the run stay. Each case runs in a forked
// copy of this test with the signals at their defaults.
TEST(Run, ForegroundRunEndsTheChildsWholeTree) {
  struct Case {
    std::string name;
    std::string script;  // writes the ids to check into "pids", then waits or ends
    size_t ids;
    int sig;            // sent to the running process alone; 0: none
    bool lastOutlives;  // the last id is a process started to outlive us
    bool adopts;        // only an adopted orphan can be ended (see below)
  } cases[] = {
      {"grandchild waits beside its parent", "sleep 600 & echo $! >pids; wait", 1, SIGTERM, false, false},
      {"grandchild ignores the terminate signal", "sh -c \"trap '' TERM; exec sleep 600\" & echo $! >pids; wait", 1,
       SIGTERM, false, true},
      {"hangup", "sleep 600 & echo $! >pids; wait", 1, SIGHUP, false, false},
      // A background job of a script ignores interrupt.
      {"interrupt sent to us alone", "sleep 600 & echo $! >pids; wait", 1, SIGINT, false, true},
      {"the child ends and leaves an orphan", "sleep 600 & echo $! >pids", 1, 0, false, true},
      {"an orphan in a session of its own stays",
       "sleep 600 & echo $! >pids; setsid sh -c 'echo $$ >>pids; exec sleep 600' </dev/null &"
       " while [ $(wc -l <pids) -lt 2 ]; do sleep 0.05; done",
       2, 0, true, true},
  };
  // Where the system lets no process adopt orphans (qemu's user emulation),
  // what outlives its parent goes to init, out of our reach.
  const bool adoption = test::orphansCanBeAdopted();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.adopts && !adoption) continue;
    test::TempDir dir;
    std::string before = dir.path + "/before";
    std::fflush(nullptr);
    pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      // A child of ours from before the run, which the run must not touch.
      pid_t earlier = fork();
      if (earlier == 0) {
        execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
      }
      std::FILE* f = std::fopen(before.c_str(), "w");
      std::fprintf(f, "%d\n", earlier);
      std::fclose(f);
      Options o;
      o.dir = dir.path;
      o.out = Stream::discard;
      o.err = Stream::discard;
      auto r = executil::Run("sh", {"-c", c.script}, o);
      _exit(r ? 42 : 43);
    }
    auto pids = readPids(dir.path + "/pids", c.ids);
    pid_t earlier = readPids(before, 1).at(0);
    if (c.sig != 0 && !pids.empty()) kill(runner, c.sig);
    int st = waitForRunner(runner);
    ASSERT_EQ(pids.size(), c.ids);
    for (size_t i = 0; i < pids.size(); ++i) {
      bool outlives = c.lastOutlives && i + 1 == pids.size();
      // An orphan that init adopted after our end may still be a zombie
      // for a moment; one that lives on is a failure.
      bool gone = outlives ? !alive(pids[i]) : endsSoon(pids[i], std::chrono::seconds(2));
      EXPECT_EQ(gone, !outlives) << "process " << pids[i];
      kill(pids[i], SIGKILL);
    }
    EXPECT_TRUE(alive(earlier)) << "a child from before the run was ended";
    kill(earlier, SIGKILL);
    if (c.sig != 0) {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << "the process ends by the signal it was sent";
    } else {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 42) << st;
    }
  }
}

TEST(ProcessTree, ReadsProcStatLines) {
  struct Case {
    std::string line;
    std::optional<ProcessEntry> want;
  } cases[] = {
      {"42 (sleep) S 7 42 5 34816 42 4194304", ProcessEntry{42, 7, 42, 5, false}},
      {"9 (a) b (c) Z 1 9 9 0", ProcessEntry{9, 1, 9, 9, true}},
      {"10 (next-server (v16)) R 3 3 3 0", ProcessEntry{10, 3, 3, 3, false}},
      {"11 (x) S 1 2", std::nullopt},
      {"(x) S 1 2 3 4", std::nullopt},
      {"12 (x) S one 2 3 4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseProcStat(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->pid, c.want->pid) << c.line;
    EXPECT_EQ(got->ppid, c.want->ppid) << c.line;
    EXPECT_EQ(got->pgid, c.want->pgid) << c.line;
    EXPECT_EQ(got->sid, c.want->sid) << c.line;
    EXPECT_EQ(got->zombie, c.want->zombie) << c.line;
  }
}

TEST(ProcessTree, DescendantsAreEveryLevelBelowAndNothingElse) {
  std::vector<ProcessEntry> table = {{1, 0, 1, 1, false},     {10, 1, 10, 10, false}, {11, 10, 10, 10, false},
                                     {12, 11, 10, 10, false}, {13, 11, 10, 10, true}, {20, 1, 20, 20, false},
                                     {21, 20, 20, 20, false}, {30, 30, 30, 30, false}};
  std::vector<long> got;
  for (const auto& e : descendantsOf(10, table)) got.push_back(e.pid);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 11) << "a parent comes before its children";
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<long>{11, 12, 13}));
  EXPECT_TRUE(descendantsOf(12, table).empty());
  EXPECT_TRUE(descendantsOf(99, table).empty());
  // A process that names itself as its parent is no loop.
  EXPECT_TRUE(descendantsOf(30, table).empty());
}

// The whole table and the cheap walk through each process's children see
// the same tree: our child and its child, and nothing that is not ours.
TEST(ProcessTree, TheRealTableAndTheWalkAgreeOnOurTree) {
  test::TempDir dir;
  std::string pids = dir.path + "/pids";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execlp("sh", "sh", "-c", ("sleep 600 & echo $! > '" + pids + "'; wait").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_t grandchild = readPids(pids, 1).at(0);
  auto ids = [](const std::vector<ProcessEntry>& entries) {
    std::vector<long> out;
    for (const auto& e : entries) out.push_back(e.pid);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto fromTable = descendantsOf(getpid(), readProcessTable());
  auto walked = readDescendants(getpid());
  auto direct = readChildren(getpid());
  auto me = readProcess(child);
  kill(grandchild, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::vector<long> want = {std::min<long>(child, grandchild), std::max<long>(child, grandchild)};
  EXPECT_EQ(ids(fromTable), want);
  EXPECT_EQ(ids(walked), want);
  EXPECT_EQ(ids(direct), std::vector<long>{child});
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->ppid, getpid());
  EXPECT_EQ(me->sid, getsid(0));
  EXPECT_FALSE(readProcess(grandchild + 1000000).has_value());
}

}  // namespace
}  // namespace velk::executil

#endif  // _WIN32
