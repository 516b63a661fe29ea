#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crypto.h"
#include "base/path.h"
#include "base/utf16.h"
#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {

base::Result<TempFile> createTemp(const std::string& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto random = base::randomBytes(6);
    if (!random) return base::fail(random.error());
    std::string path = base::joinPath({dir, std::string(prefix) + base::hexEncode(*random)});
    int fd = ::_wopen(base::widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    if (fd >= 0) return TempFile{path, fd};
    if (errno != EEXIST) return base::fail("open {}: {}", path, std::strerror(errno));
  }
  return base::fail("no unused temporary name in {}", dir);
}

base::Result<void> writeAll(TempFile& f, std::string_view data) {
  while (!data.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
    int n = ::_write(f.fd, data.data(), chunk);
    if (n < 0) return base::fail("write {}: {}", f.path, std::strerror(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::ok();
}

// Windows has no execute bit; the file is writable by its owner already.
base::Result<void> makeExecutable(TempFile&) { return base::ok(); }

base::Result<void> closeFile(TempFile& f) {
  if (f.fd < 0) return base::ok();
  int rc = ::_close(f.fd);
  f.fd = -1;
  if (rc != 0) return base::fail("close {}: {}", f.path, std::strerror(errno));
  return base::ok();
}

// A download that was just run may stay held by Windows for a moment after
// its process has ended; a sharing violation is retried for a short while.
void removeFile(const std::string& path) {
  std::wstring wide = base::widen(path);
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (::DeleteFileW(wide.c_str())) return;
    DWORD err = ::GetLastError();
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) return;
    ::Sleep(50);
  }
}

}  // namespace velk::cliupdate::detail
