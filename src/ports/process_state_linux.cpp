// What the port guard asks the kernel about a process, apart from how the
// listening sockets are found: a file of its own, so the Linux build that
// takes the macOS branches (lsof) still reads the state from /proc.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "ports/ports_internal.h"

namespace velk::ports {

// /proc files report a size of 0, so they are read until the end.
std::optional<std::string> readProcFile(const char* path, int& err) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
  }
}

bool processIsZombie(long pid) {
  int err = 0;
  auto stat = readProcFile(("/proc/" + std::to_string(pid) + "/stat").c_str(), err);
  return stat && procStatState(*stat) == 'Z';
}

}  // namespace velk::ports
