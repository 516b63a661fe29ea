#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/syserror.h"
#include "cliupdate/internal.h"

extern char** environ;

namespace velk::cliupdate::detail {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

base::Error waitError(int status) {
  if (WIFSIGNALED(status)) return base::Error{fmt::format("ended by signal {}", WTERMSIG(status))};
  return base::Error{fmt::format("exit status {}", WEXITSTATUS(status))};
}

}  // namespace

base::Result<std::string> runVersion(const std::string& program, std::chrono::milliseconds timeout,
                                     std::size_t maxOut) {
  int fds[2];
  if (::pipe(fds) != 0) return base::fail(base::wrap(base::errnoError(errno), "pipe"));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = program;
  std::string arg1 = "--version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  closeFd(fds[1]);
  if (rc != 0) {
    closeFd(fds[0]);
    return base::fail(base::errnoError(rc));
  }

  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  char buf[4096];
  while (fds[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() < maxOut) out.append(buf, std::min(static_cast<std::size_t>(got), maxOut - out.size()));
  }
  closeFd(fds[0]);
  // The child may still run after closing its output; it gets the rest of
  // the time to end.
  int status = 0;
  if (timedOut) ::kill(pid, SIGKILL);
  for (;;) {
    pid_t w = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::fail(base::wrap(base::errnoError(errno), "wait"));
    if (timedOut || std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    ::usleep(1000);
  }
  if (timedOut) {
    return base::fail("no answer to --version within {}", durationText(timeout));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return base::fail(waitError(status));
  return out;
}

base::Result<std::string> executablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return base::fail("cannot find the running program's path");
  return std::string(buf.data());
#else
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::fail("readlink /proc/self/exe: {}", std::strerror(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
#endif
}

}  // namespace velk::cliupdate::detail
