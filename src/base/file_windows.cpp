#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/file_internal.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/utf16.h"

namespace velk::base {
namespace {

Error systemError(DWORD code) {
  return errorCodeError(std::error_code(static_cast<int>(code), std::system_category()));
}

// A file that was just run (the self-update's --version check) or scanned
// may stay held by Windows for a moment.
bool isBusy(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

}  // namespace

namespace detail {

// Windows has no permission bits; the file inherits its folder's access
// list, which in the user's profile is the user's alone.
Opened openNew(const std::string& path, int) {
  int fd =
      ::_wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return {-1, errno};
  return {fd, 0};
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    int n = ::_write(fd, data.data(), chunk);
    if (n < 0) return fail(errnoError(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> setMode(int, int) { return ok(); }

Result<void> syncFile(int fd) {
  if (::_commit(fd) != 0) return fail(errnoError(errno));
  return ok();
}

Result<void> closeFile(int fd) {
  if (::_close(fd) != 0) return fail(errnoError(errno));
  return ok();
}

Result<void> renameOver(const std::string& from, const std::string& to) {
  // No MOVEFILE_COPY_ALLOWED: both files are in one folder, and a copy of a
  // running program could not remove its source.
  std::wstring wideFrom = widen(from);
  std::wstring wideTo = widen(to);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ok();
    DWORD err = ::GetLastError();
    if (!isBusy(err) || attempt >= 100) return fail(systemError(err));
    ::Sleep(50);
  }
}

}  // namespace detail

// Windows folders have no permission bits to set.
Result<void> makeDirs(const std::string& dir, int) {
  std::error_code ec;
  std::filesystem::create_directories(fsPath(dir), ec);
  if (ec) return fail(wrap(errorCodeError(ec), "mkdir {}", dir));
  if (!isDirectory(dir)) return fail("mkdir {}: not a directory", dir);
  return ok();
}

void removeFile(const std::string& path) {
  std::wstring wide = widen(path);
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (::DeleteFileW(wide.c_str())) return;
    if (!isBusy(::GetLastError())) return;
    ::Sleep(50);
  }
}

}  // namespace velk::base
