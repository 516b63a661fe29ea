// Plain file descriptors for the downloaded file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/path.h"
#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {

// The name is the prefix plus 12 hex digits from 6 random bytes. O_EXCL makes open fail if the
// name exists, so no existing file is reused; only that error leads to another try. The caller
// must close the returned descriptor.
base::Result<TempFile> createTemp(const std::string& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto random = base::randomBytes(6);
    if (!random) return base::fail(random.error());
    std::string path = base::joinPath({dir, std::string(prefix) + base::hexEncode(*random)});
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{path, fd};
    if (errno != EEXIST) return base::fail("open {}: {}", path, std::strerror(errno));
  }
  return base::fail("no unused temporary name in {}", dir);
}

base::Result<void> writeAll(TempFile& f, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(f.fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail("write {}: {}", f.path, std::strerror(errno));
    // write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::ok();
}

base::Result<void> makeExecutable(TempFile& f) {
  // Works on the open descriptor, so it must run before closeFile.
  if (::fchmod(f.fd, 0755) != 0) return base::fail("chmod {}: {}", f.path, std::strerror(errno));
  return base::ok();
}

base::Result<void> closeFile(TempFile& f) {
  if (f.fd < 0) return base::ok();
  int rc = ::close(f.fd);
  // Cleared even when close fails, so a second call does nothing and cannot close a descriptor
  // number that has since been reused.
  f.fd = -1;
  if (rc != 0) return base::fail("close {}: {}", f.path, std::strerror(errno));
  return base::ok();
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace velk::cliupdate::detail
