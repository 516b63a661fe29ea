#include "output/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/syserror.h"
#include "output/end_process.h"

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace velk::output {
namespace {

constexpr int kNoFailure = -1;
constexpr int kShortWrite = 0;

// The first failed write to standard output: kNoFailure, kShortWrite or the
// errno. Data that could not be written is reported once, when the process
// ends, so every command is covered without checking each write.
std::atomic<int> gStdoutFailure{kNoFailure};

// Writes everything or returns why not: kNoFailure, kShortWrite or an errno.
int writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
#ifdef _WIN32
    int n = ::_write(fd, p, static_cast<unsigned>(left));
#else
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EAGAIN) {
      // A descriptor another program left non-blocking: wait until it drains.
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return kShortWrite;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return kNoFailure;
}

void recordStdoutFailure(int why) {
  int none = kNoFailure;
  gStdoutFailure.compare_exchange_strong(none, why);
}

}  // namespace

void WriteLine(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  (void)writeAll(2, line);  // a failed console message is not worth reporting
}

namespace {

void writeErr(std::string_view text) { (void)writeAll(2, text); }

void writeOut(std::string_view text) {
  // After a failure the rest would only leave holes in the data.
  if (gStdoutFailure.load() != kNoFailure) return;
  std::fflush(stdout);
  if (int why = writeAll(1, text); why != kNoFailure) recordStdoutFailure(why);
}

}  // namespace

Console ProcessConsole() {
  return Console{[](std::string_view s) { writeOut(s); }, [](std::string_view s) { writeErr(s); }};
}

[[noreturn]] void ExitNow(int status) {
  if (std::fflush(stdout) != 0) recordStdoutFailure(errno != 0 ? errno : kShortWrite);
  if (int why = gStdoutFailure.load(); why != kNoFailure) {
    std::string reason = why == kShortWrite ? "short write" : base::errnoError(why).message;
    WriteLine(kDiePrefix, "write /dev/stdout: " + reason);
    if (status == 0) status = 1;
  }
  std::fflush(stderr);
  endProcess(status);
}

}  // namespace velk::output
