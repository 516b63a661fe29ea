#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <chrono>
#include <string>

namespace velk::test {

// Running, that is: a zombie that nobody has reaped yet (a sandbox's first
// process may never reap) runs nothing and holds nothing.
bool alive(pid_t pid);

// Waits until the process no longer runs; false when it still does once the
// time is up.
bool endsSoon(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The process id a stand-in writes on the first line of a file, "<word>
// <pid>", once the file holds it; -1, and a failure of the test, when the
// time runs out first.
pid_t waitForPid(const std::string& file, std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace velk::test
#endif
