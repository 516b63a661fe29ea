/*
 * Starts velk without a terminal, in its own process group, and waits for it by pid.
 * startVelkInAGroupOfItsOwn forks, resets the child's signals, limits and streams, and returns the
 * pid without waiting; the caller passes it to waitForVelk, which reaps it. The group id equals
 * that pid, so the timeout path can kill the whole group.
 */
#ifndef _WIN32
#include "velk_alone.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "executil/internal.h"

extern char** environ;

namespace velk::test {

pid_t startVelkInAGroupOfItsOwn(const std::vector<std::string>& args, const VelkEnv& opts, const std::string& home,
                                const std::string& outFile, AloneOptions alone) {
  std::vector<std::string> current;
  for (char** e = environ; *e; ++e) current.emplace_back(*e);
  auto env = executil::mergeEnv(current, velkEnvironment(opts, home), executil::EnvKeys::caseSensitive);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {velkBinary()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A zero limit means no core file is written when a signal kills velk.
    struct rlimit core = {0, 0};
    if (alone.coreFiles) core = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &core);
    int in = ::open("/dev/null", O_RDONLY);
    // Standard output and error share this one descriptor and its offset, so neither overwrites
    // the other in the file.
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0) << "cannot start velk";
  return pid;
}

bool orphansCanBeAdopted() {
  // Asked in a child, so this process's own orphans keep going to init.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : 1);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // The child's exit code carries the answer: 0 when prctl accepted the setting.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The status needs WIFEXITED and its kin: on Linux an exit code of 3 arrives as 768.
int waitForVelk(pid_t pid, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t got = ::waitpid(pid, &st, WNOHANG);
    if (got == pid) return st;
    // A waitpid error, such as for a pid already reaped, fails at once instead of waiting out the
    // timeout.
    if (got < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "velk did not end";
  ::kill(-pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return -1;
}

}  // namespace velk::test
#endif
