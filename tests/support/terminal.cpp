/*
 * Runs velk on a pseudo-terminal and collects what it writes there. The constructor forks a child
 * that makes the terminal its controlling one and becomes velk; the parent keeps the master side.
 * Output enters raw_ through readSome, which waitFor, drain and wait call in loops, so text
 * arrives only while one of them runs. ended and wait both reap the child and record that in
 * ended_, because a process can be reaped only once.
 */
#ifndef _WIN32
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

extern char** environ;

namespace velk::test {

TerminalVelk::TerminalVelk(const std::vector<std::string>& args, const VelkEnv& opts)
    : TerminalVelk(velkBinary(), args, opts) {}

TerminalVelk::TerminalVelk(const std::string& program, const std::vector<std::string>& args, const VelkEnv& opts) {
  std::string home = opts.home.empty() ? home_.path : opts.home;
  std::map<std::string, std::string> env;
  // execve gets the complete environment, so it starts from this process's own. Later assignments
  // win: velkEnvironment over the inherited values, then TERM. Entries split at the first '=', so
  // "A=b=c" gives A the value "b=c".
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& entry : velkEnvironment(opts, home)) {
    auto eq = entry.find('=');
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["TERM"] = "dumb";
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // These pointers lead into envStrings, which must not change or go away before execve. All of it
  // is built before fork, as a child of a threaded process should not allocate.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // O_NOCTTY keeps the test process from acquiring this terminal as its own. Close-on-exec, set
  // below, keeps velk from holding the master side.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    // pid_ is still -1, so the destructor signals and reaps nothing.
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  std::string slave = ::ptsname(master_);
  std::string dir = opts.cwd;
  // setsid gives the child a session and group numbered like its pid, which is why a signal to
  // -pid_ reaches the group.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    // As a shell starts a foreground job: whoever started the suite (nohup,
    // a service manager) may have left signals ignored or blocked, and an
    // ignored one would stay ignored in velk and never reach what it runs.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int s = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (s < 0) ::_exit(126);
    ::dup2(s, 0);
    ::dup2(s, 1);
    ::dup2(s, 2);
    if (s > 2) ::close(s);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

TerminalVelk::~TerminalVelk() {
  // The whole group: a server velk started must not outlive the test.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  if (pid_ > 0 && !ended_) {
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// Appends one read of at most 4096 bytes. False covers a passed deadline, a poll that timed out or
// failed, and the end of the output alike; callers cannot tell which.
bool TerminalVelk::readSome(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once nothing holds the terminal open
  raw_.append(buf, static_cast<size_t>(n));
  return true;
}

bool TerminalVelk::waitFor(const std::string& text, size_t times, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts over everything received so far, since a match may span two reads. Matches do not
  // overlap ("aaaa" holds "aa" twice), and text seen by an earlier waitFor counts again.
  auto seen = [&] {
    std::string out = output();
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos && n < times; at = out.find(text, at + text.size())) ++n;
    return n >= times;
  };
  while (!seen())
    if (!readSome(deadline)) return false;
  return true;
}

void TerminalVelk::type(const std::string& text) {
  if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "cannot type";
}

void TerminalVelk::interrupt() { type("\x03"); }

// SIGINT is typed whatever group says, and a group SIGQUIT is typed as Ctrl+\, so the terminal
// itself raises them. Other cases use kill, with a negative pid for the group.
void deliver(const Interrupt& i, TerminalVelk& velk, pid_t pid) {
  if (i.signal == SIGINT) {
    velk.interrupt();
  } else if (i.signal == SIGQUIT && i.group) {
    velk.type("\x1c");
  } else {
    ASSERT_EQ(::kill(i.group ? -pid : pid, i.signal), 0) << i.name;
  }
}

void TerminalVelk::drain(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  while (readSome(deadline)) {
  }
}

bool TerminalVelk::ended() {
  if (ended_) return true;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
  ended_ = true;
  // A signal death maps as in a shell: SIGKILL, 9, gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

int TerminalVelk::wait(std::chrono::seconds timeout) {
  if (ended_) {
    // What velk wrote last may still be unread.
    drain(std::chrono::seconds(2));
    return status_;
  }
  // Reading comes before reaping: velk blocked on a full terminal could not exit. The loop below
  // tries waitpid before it looks at the deadline, so an exit is still noticed when reading used
  // up the time.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (readSome(deadline)) {
  }
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "velk did not end; output so far:\n" << output();
      return -1;
    }
    ::usleep(10000);
  }
}

// Drops a '\r' only directly before '\n', so "50%\r100%\r\n" becomes "50%\r100%\n". It works on
// the joined text because such a pair may be split between two reads.
std::string TerminalVelk::output() const {
  std::string s = raw_;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.push_back(s[i]);
  return out;
}

}  // namespace velk::test
#endif
