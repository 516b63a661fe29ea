#include "base/file.h"
#include "base/syserror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "base/path.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velk::base {
namespace fs = std::filesystem;

Error errnoError(int err) {
  Error e{std::strerror(err)};
  if (!e.message.empty() && e.message[0] >= 'A' && e.message[0] <= 'Z') e.message[0] = char(e.message[0] - 'A' + 'a');
  if (err == ENOENT || err == ENOTDIR) e.kind = ErrorKind::not_found;
  return e;
}

Result<std::string> readFile(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(fsPath(path), ec)) return fail(Error{"is a directory"});
  errno = 0;
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return fail(errnoError(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(Error{"read failed"});
  return ss.str();
}

Result<void> writeFileAtomic(const std::string& path, std::string_view content, int mode) {
  std::random_device rd;
  std::string tmp = path + ".tmp-" + std::to_string(rd());
  {
    std::ofstream out(fsPath(tmp), std::ios::binary | std::ios::trunc);
    if (!out) return fail(errnoError(errno ? errno : EACCES));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(fsPath(tmp), ec);
      return fail(Error{"write failed"});
    }
  }
#ifndef _WIN32
  ::chmod(tmp.c_str(), static_cast<mode_t>(mode));
#else
  (void)mode;
#endif
  std::error_code ec;
  fs::rename(fsPath(tmp), fsPath(path), ec);
  if (ec) {
    fs::remove(fsPath(tmp), ec);
    return fail(errorCodeError(ec));
  }
  return ok();
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fsPath(path), ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fsPath(path), ec);
}

}  // namespace velk::base
