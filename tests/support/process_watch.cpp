/*
 * Follows processes by polling, for tests that know them only by an id written to a file:
 * waitForPid gets the id, and endsSoon repeats the check in alive.
 */
#ifndef _WIN32
#include "process_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/strings.h"
#include "executil/process_tree.h"
#include "support.h"

namespace velk::test {

bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests the id. Zero and negative ids would address process
  // groups, so they are turned away first.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  auto e = executil::readProcess(pid);
  return e && !e->zombie;
}

bool endsSoon(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checked before the deadline, so even a zero timeout looks once.
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

pid_t waitForPid(const std::string& file, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto lines = base::splitLines(readFile(file));
    if (!lines.empty()) {
      auto words = base::split(lines[0], ' ');
      if (words.size() == 2) return static_cast<pid_t>(std::stol(words[1]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no process id in " << file;
  return -1;
}

}  // namespace velk::test
#endif
