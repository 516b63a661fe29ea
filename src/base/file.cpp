/*
 * Reads whole files and creates or replaces them, leaving descriptor work to the detail functions
 * and adding operation and path to their errors. NewFile owns one descriptor; createExclusive and
 * createTempIn hand it out, and fill writes, optionally syncs and closes it, removing the file on
 * failure. An atomic write chains these steps and renames only after the content was written and
 * closed without an error.
 */
#include "base/file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/crypto.h"
#include "base/file_internal.h"
#include "base/path.h"
#include "base/syserror.h"

namespace velk::base {
namespace fs = std::filesystem;

Error errnoError(int err) {
  Error e{systemReason(std::strerror(err))};
  // ENOTDIR counts as not found too: a parent in the path is a plain file, so nothing can exist
  // below it.
  if (err == ENOENT || err == ENOTDIR) e.kind = ErrorKind::not_found;
  return e;
}

Result<std::string> readFile(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(fsPath(path), ec)) return fail(Error{"is a directory"});
  // The stream need not set errno when opening fails, so a stale value is cleared first; if it is
  // still 0 afterwards, ENOENT stands in.
  errno = 0;
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return fail(errnoError(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(Error{"read failed"});
  return ss.str();
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fsPath(path), ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fsPath(path), ec);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
NewFile::NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NewFile::~NewFile() { (void)close(); }

Result<void> NewFile::write(std::string_view data) {
  if (auto r = detail::writeAll(fd_, data); !r) return fail(wrap(r.error(), "write {}", path_));
  return ok();
}

Result<void> NewFile::setMode(int mode) {
  if (auto r = detail::setMode(fd_, mode); !r) return fail(wrap(r.error(), "chmod {}", path_));
  return ok();
}

Result<void> NewFile::sync() {
  if (auto r = detail::syncFile(fd_); !r) return fail(wrap(r.error(), "sync {}", path_));
  return ok();
}

Result<void> NewFile::close() {
  if (fd_ < 0) return ok();
  // The descriptor is given up before the result is known: after a failed close the number may
  // already belong to another file, so it must not be closed twice.
  auto r = detail::closeFile(std::exchange(fd_, -1));
  if (!r) return fail(wrap(r.error(), "close {}", path_));
  return ok();
}

Result<NewFile> createExclusive(const std::string& path, int mode) {
  auto opened = detail::openNew(path, mode);
  if (opened.fd < 0) return fail(wrap(errnoError(opened.err), "open {}", path));
  return NewFile(path, opened.fd);
}

Result<NewFile> createTempIn(const std::string& dir, std::string_view prefix, std::string_view suffix, int mode) {
  // Six random bytes give twelve hex digits. Only a name already taken (EEXIST) is worth another
  // try; other errors would come back for every name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto random = randomBytes(6);
    if (!random) return fail(random.error());
    std::string path = joinPath({dir, std::string(prefix) + hexEncode(*random) + std::string(suffix)});
    auto opened = detail::openNew(path, mode);
    if (opened.fd >= 0) return NewFile(path, opened.fd);
    if (opened.err != EEXIST) return fail(wrap(errnoError(opened.err), "open {}", path));
  }
  return fail("no unused temporary name in {}", dir);
}

namespace {

// Fills a file just created; on failure it is removed again.
Result<void> fill(NewFile& file, std::string_view content, Sync sync) {
  auto written = file.write(content);
  if (written && sync == Sync::yes) written = file.sync();
  // The file is closed even after a failed write, but the first error is the one reported. Closing
  // comes before the removal because Windows does not normally delete a file that is still open.
  if (auto closed = file.close(); written && !closed) written = closed;
  if (!written) removeFile(file.path());
  return written;
}

}  // namespace

Result<void> writeNewFile(const std::string& path, std::string_view content, int mode) {
  auto file = createExclusive(path, mode);
  if (!file) return fail(file.error());
  return fill(*file, content, Sync::no);
}

Result<std::string> writeNewFileIn(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                   std::string_view content, int mode) {
  auto file = createTempIn(dir, prefix, suffix, mode);
  if (!file) return fail(file.error());
  if (auto r = fill(*file, content, Sync::no); !r) return fail(r.error());
  return file->path();
}

Result<void> writeFileAtomic(const std::string& path, std::string_view content, int mode, Sync sync) {
  // Hidden and beside the target: the rename stays within one file system,
  // and a listing of the folder does not show it.
  auto file = createTempIn(dirName(path), "." + baseName(path) + ".velk-", "", mode);
  if (!file) return fail(file.error());
  if (auto r = fill(*file, content, sync); !r) return r;
  // The temporary file is already closed here. If the rename fails it is removed, and the old file
  // at path stays as it was.
  auto renamed = replaceByRename(file->path(), path);
  if (!renamed) removeFile(file->path());
  return renamed;
}

Result<void> replaceByRename(const std::string& from, const std::string& to) {
  if (auto r = detail::renameOver(from, to); !r) return fail(wrap(r.error(), "rename {} {}", from, to));
  return ok();
}

}  // namespace velk::base
