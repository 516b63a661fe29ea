// The Linux and macOS branch of the managed sops tool: the release file for
// the system and architecture, and the partial download held with flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/syserror.h"
#include "platform/env.h"
#include "platform/platform.h"
#include "sopstool/sops.h"
#include "sopstool/sops_internal.h"

namespace velk::sopstool {
namespace {

int gClaimFd = -1;

bool sameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string managedSopsName() { return "sops"; }

platform::DirRules hostDirRules() {
#if VELK_MACOS_BRANCHES
  return platform::DirRules::apple;
#else
  return platform::DirRules::xdg;
#endif
}

std::string installPlanDescription() {
  auto dir = ManagedDir();
  return planTextFor(hostOS(), hostArch(), dir ? *dir : "the velk tools directory", platform::GetEnvOr("HOME"));
}

base::Result<void> InstallSops(const output::Console& io) {
  std::string file = sopsReleaseFileFor(hostOS(), hostArch());
  if (file.empty()) {
    return base::fail("sops {} has no release for {}/{}; install sops yourself and put it on PATH", kPinnedSopsVersion,
                      hostOS(), hostArch());
  }
  return installSopsRelease(file, io);
}

namespace {

base::Result<base::NewFile> claim(const std::string& path) {
  // A clean-up of another run may remove the file between its opening and
  // the lock; then the file just opened is no longer the one at path.
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return base::fail(base::errnoError(errno));
    // The lock ends with the process, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return base::fail("another velk is downloading into it");
      return base::fail(base::errnoError(err));
    }
    if (!sameFile(fd, path)) {
      ::close(fd);
      if (attempt < 3) continue;
      return base::fail("it keeps being removed by another velk");
    }
    // What an earlier run left, executable perhaps, is taken over as new.
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
      int err = errno;
      ::close(fd);
      return base::fail(base::errnoError(err));
    }
    // The writer shares the lock's open file: closing it keeps the claim.
    int writer = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (writer < 0) {
      int err = errno;
      ::close(fd);
      return base::fail(base::errnoError(err));
    }
    gClaimFd = fd;
    return base::NewFile(path, writer);
  }
}

}  // namespace

base::Result<base::NewFile> claimDownload(const std::string& path) {
  auto file = claim(path);
  if (!file) return base::fail(base::wrap(file.error(), "open {}", path));
  return file;
}

void releaseDownloadClaim() {
  if (gClaimFd >= 0) ::close(gClaimFd);
  gClaimFd = -1;
}

bool removeStaleDownload(const std::string& dest) {
  const std::string path = dest + ".download";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace velk::sopstool
