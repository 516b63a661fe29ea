/*
 * Finds the path of the running program's file: on macOS by asking the loader, elsewhere through
 * the /proc/self/exe link.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/syserror.h"
#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {

base::Result<std::string> executablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  // The first call has no room to write and only sets size to the length needed.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return base::fail("cannot find the running program's path");
  return std::string(buf.data());
#else
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::fail(base::wrap(base::errnoError(errno), "readlink /proc/self/exe"));
    // readlink cuts a long path silently, so a completely filled buffer may hold only part of it;
    // 4096 bytes then become 8192 and the link is read again.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
#endif
}

}  // namespace velk::cliupdate::detail
