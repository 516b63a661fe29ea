#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "output/console.h"
#include "ports/ports.h"
#include "ports/ports_internal.h"

namespace velk::ports {
namespace {

using namespace std::chrono_literals;

bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  return processIsZombie(pid);
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (processGone(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

bool readStdinByte(char& c) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void describePID(const std::string& pid, const output::Console& io) {
  std::optional<std::string> commandLine;
  if (auto n = parsePID(pid)) commandLine = processCommandLine(*n);
  io.err(describeLine(pid, commandLine) + "\n");
}

// A grace period for a clean shutdown, then the hard way; returns once the
// process is gone (or a zombie, whose sockets are closed) or the wait is over.
void killPID(const std::string& pid) {
  auto n = parsePID(pid);
  if (!n) return;
  auto p = static_cast<pid_t>(*n);
  if (::kill(p, SIGTERM) != 0) return;
  if (waitGone(p, 2000ms)) return;
  if (::kill(p, SIGKILL) != 0) return;
  waitGone(p, 1000ms);
}

}  // namespace velk::ports
