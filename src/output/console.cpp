#include "output/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velk::output {
namespace {

void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
#ifdef _WIN32
    int n = ::_write(fd, p, static_cast<unsigned>(left));
#else
    ssize_t n = ::write(fd, p, left);
#endif
    if (n <= 0) return;  // a failed console write is not worth reporting
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void writeLine(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  writeAll(2, line);
}

void writeErr(std::string_view text) { writeAll(2, text); }

void writeOut(std::string_view text) {
  std::fflush(stdout);
  writeAll(1, text);
}

[[noreturn]] void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace velk::output
