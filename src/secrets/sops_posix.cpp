#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/syserror.h"
#include "platform/env.h"
#include "secrets/sops_internal.h"

namespace velk::secrets {
namespace {

base::Error pathError(std::string_view op, const std::string& path, int err) {
  return base::wrap(base::errnoError(err), "{} {}", op, path);
}

// The user's own directory that nobody else may enter: what XDG_RUNTIME_DIR
// promises, checked rather than trusted.
[[maybe_unused]] bool isOwnPrivateDir(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

void removeTree(const std::string& path) {
  // remove_all does not follow symbolic links, so nothing outside goes.
  std::error_code ec;
  std::filesystem::remove_all(base::fsPath(path), ec);
}

// A directory of the new form whose lock nobody holds belongs to a run that
// has ended; it is removed while the lock is ours, so a concurrent cleaner
// leaves it alone. Without a lock file, the age decides.
enum class Liveness { gone, alive, unknown };
Liveness probeLock(const std::string& dir, int& fd) {
  std::string lock = base::joinPath({dir, std::string(kPrivateDirLock)});
  fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? Liveness::unknown : Liveness::alive;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Liveness::gone;
  ::close(fd);
  fd = -1;
  return Liveness::alive;
}

}  // namespace

base::Result<std::string> privateDirParent() {
  auto tmp = systemTempDir();
  if (!tmp) return base::fail(tmp.error());
  std::string parent = *tmp;
#if defined(__linux__)
  auto runtime = platform::GetEnv("XDG_RUNTIME_DIR");
  bool usable = runtime && !runtime->empty() && base::isAbsolutePath(*runtime) && isOwnPrivateDir(*runtime);
  parent = choosePrivateParent(runtime, usable, *tmp);
#endif
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0) return base::fail(pathError("stat", parent, errno));
  // Anyone could rename our directory away there and put another in its place.
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    return base::fail(
        "refusing to decrypt into {}: it is writable by other users and not sticky \u2014 set TMPDIR to a private "
        "folder",
        parent);
  return parent;
}

base::Result<PrivateDirLease> makePrivateDir(const std::string& parent) {
  std::string pattern = base::joinPath({parent, std::string(kPrivateDirPrefix) + "XXXXXX"});
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp creates the directory with mode 0700 under a fresh name.
  if (::mkdtemp(buf.data()) == nullptr) return base::fail(pathError("create private directory in", parent, errno));
  PrivateDirLease lease;
  lease.path = buf.data();
  auto fail = [&](std::string_view op, const std::string& path) {
    base::Error err = pathError(op, path, errno);
    if (lease.lockFd >= 0) ::close(lease.lockFd);
    removeTree(lease.path);
    return base::fail(std::move(err));
  };
  struct stat st;
  if (::lstat(lease.path.c_str(), &st) != 0) return fail("stat", lease.path);
  lease.device = static_cast<unsigned long long>(st.st_dev);
  lease.inode = static_cast<unsigned long long>(st.st_ino);
  // Locked before it gets the name other runs look for, so no run ever sees
  // the lock file free while its owner lives.
  std::string fresh = base::joinPath({lease.path, std::string(kPrivateDirLock) + ".new"});
  std::string lock = base::joinPath({lease.path, std::string(kPrivateDirLock)});
  lease.lockFd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lease.lockFd < 0) return fail("create", fresh);
  if (::flock(lease.lockFd, LOCK_EX) != 0) return fail("lock", fresh);
  if (::rename(fresh.c_str(), lock.c_str()) != 0) return fail("rename", fresh);
  return lease;
}

base::Result<void> checkPrivateDir(const PrivateDirLease& dir) {
  struct stat st;
  bool same = ::lstat(dir.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
              static_cast<unsigned long long>(st.st_dev) == dir.device &&
              static_cast<unsigned long long>(st.st_ino) == dir.inode;
  if (!same || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
    return base::fail("refusing to use {}: it is no longer the private folder velk made", dir.path);
  return base::ok();
}

void releasePrivateDir(PrivateDirLease& dir) {
  struct stat st;
  // Only the directory made is removed, never one put in its place.
  if (::lstat(dir.path.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dir.device &&
      static_cast<unsigned long long>(st.st_ino) == dir.inode)
    removeTree(dir.path);
  if (dir.lockFd >= 0) ::close(dir.lockFd);
  dir.lockFd = -1;
}

void removeStalePrivateDirs(const std::string& parent, long long maxAge) {
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  const uid_t me = ::geteuid();
  const time_t now = ::time(nullptr);
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with(kPrivateDirPrefix)) candidates.push_back(base::joinPath({parent, std::string(name)}));
  }
  ::closedir(d);
  for (const auto& path : candidates) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != me) continue;
    int fd = -1;
    Liveness live = S_ISDIR(st.st_mode) ? probeLock(path, fd) : Liveness::unknown;
    if (live == Liveness::alive) continue;
    if (live == Liveness::unknown && now - st.st_mtime <= maxAge) continue;
    removeTree(path);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace velk::secrets
