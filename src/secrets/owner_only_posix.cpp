/*
 * Provides the POSIX side of owner-only storage: directories are created with mode 0700, files are
 * replaced through a 0600 temporary sibling and a rename, and the local UTC offset comes from
 * localtime_r. Failures carry the system's errno together with the path concerned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/crypto.h"
#include "base/path.h"
#include "base/syserror.h"
#include "secrets/owner_only.h"

namespace velk::secrets {
namespace {

base::Error systemError(int err) { return base::errnoError(err); }

}  // namespace

base::Result<void> makeOwnerOnlyDirs(const std::string& dir) {
  std::vector<std::string> missing;
  std::string d = base::cleanPath(dir);
  struct stat st;
  // Climbs until an existing directory is found, collecting what is missing: with only /a present,
  // /a/b/c yields /a/b/c and then /a/b.
  while (::stat(d.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::fail(base::wrap(systemError(errno), "mkdir {}", d));
    missing.push_back(d);
    std::string parent = base::dirName(d);
    if (parent == d) break;
    d = parent;
  }
  if (missing.empty() && !S_ISDIR(st.st_mode)) return base::fail(base::wrap(systemError(ENOTDIR), "mkdir {}", d));
  // Walks the list backwards so parents come first; EEXIST is accepted because another process may
  // have created the directory since the check.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return base::fail(base::wrap(systemError(errno), "mkdir {}", *it));
    }
  }
  return base::ok();
}

base::Result<void> replaceOwnerOnlyFile(const std::string& path, std::string_view content) {
  auto suffix = base::randomBytes(8);
  if (!suffix) return base::fail(suffix.error());
  std::string tmp = path + ".tmp-" + base::hexEncode(*suffix);
  // O_EXCL refuses a name that already exists, so no other file or link is ever written through.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::wrap(systemError(errno), "open {}", tmp));
  const char* p = content.data();
  size_t left = content.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // write() may take only part of the data, so the loop continues with the rest.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed before the rename, so the final name does not come to point at data that is not yet on
  // disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return base::fail(base::wrap(systemError(err), "write {}", path));
  }
  return base::ok();
}

long localUtcOffsetSeconds(std::time_t t) {
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace velk::secrets
