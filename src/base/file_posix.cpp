/*
 * Implements the file system calls for POSIX systems. The detail functions work on bare
 * descriptors and report just the system's reason, which base/file completes with operation and
 * path; makeDirs and removeFile work on paths directly.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/file.h"
#include "base/file_internal.h"
#include "base/path.h"
#include "base/syserror.h"

namespace velk::base {
namespace detail {

// Mode 0644 is opened as 0600 and then widened to 0644 by fchmod, which the umask does not affect.
Opened openNew(const std::string& path, int mode) {
  // O_NOFOLLOW with O_EXCL: a link planted at the path is refused, never
  // written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode) & 0600);
  if (fd < 0) return {-1, errno};
  // Created no wider than owner-only, then given exactly the bits asked
  // for, whatever the umask says.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // Saved first, since close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return {-1, err};
  }
  return {fd, 0};
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError(errno));
    // A write may take fewer bytes than offered; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> setMode(int fd, int mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errnoError(errno));
  return ok();
}

Result<void> syncFile(int fd) {
  if (::fsync(fd) != 0) return fail(errnoError(errno));
  return ok();
}

Result<void> closeFile(int fd) {
  if (::close(fd) != 0) return fail(errnoError(errno));
  return ok();
}

Result<void> renameOver(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(errnoError(errno));
  return ok();
}

}  // namespace detail

Result<void> makeDirs(const std::string& dir, int mode) {
  std::vector<std::string> missing;
  std::string d = cleanPath(dir);
  struct stat st {};
  // Climbs until something exists. For /a/b/c with only /a present, missing holds /a/b/c and then
  // /a/b, hence the reverse order when creating.
  while (::stat(d.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(wrap(errnoError(errno), "mkdir {}", d));
    missing.push_back(d);
    std::string parent = dirName(d);
    // A path that is its own parent ends the climb, which would otherwise not stop.
    if (parent == d) break;
    d = parent;
  }
  // Only the case of dir itself being a non-directory is left: a plain file further up makes stat
  // fail with ENOTDIR in the loop.
  if (missing.empty() && !S_ISDIR(st.st_mode)) return fail(wrap(errnoError(ENOTDIR), "mkdir {}", d));
  // Parents first, each given exactly mode once it exists.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0) {
      // Another process may have created the directory since the stat; it then keeps its own mode.
      if (errno == EEXIST && isDirectory(*it)) continue;
      return fail(wrap(errnoError(errno), "mkdir {}", *it));
    }
    // The umask may have taken bits from the mode given to mkdir.
    if (::chmod(it->c_str(), static_cast<mode_t>(mode)) != 0) return fail(wrap(errnoError(errno), "chmod {}", *it));
  }
  return ok();
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace velk::base
