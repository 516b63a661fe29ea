// The Linux and macOS branch of the managed sops tool: the release file for
// the system and architecture, and the partial download held with flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>

#include "base/syserror.h"
#include "bootstrap/sops.h"
#include "bootstrap/sops_internal.h"
#include "platform/env.h"

namespace velk::bootstrap {
namespace {

constexpr std::array<int, 3> kDownloadSignals = {SIGINT, SIGTERM, SIGHUP};

// Read by the signal handler, so a fixed buffer and a flag it may read.
char gPartialPath[4096];
volatile sig_atomic_t gPartialArmed = 0;
int gClaimFd = -1;
std::array<struct sigaction, kDownloadSignals.size()> gOldActions{};

extern "C" void removePartialOnSignal(int sig) {
  if (gPartialArmed) ::unlink(gPartialPath);
  // Ends the program by the same signal, as if nothing had been caught.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void armSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = removePartialOnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kDownloadSignals.size(); ++i) {
    ::sigaction(kDownloadSignals[i], nullptr, &gOldActions[i]);
    // A signal the program was started ignoring (nohup) stays ignored.
    if (gOldActions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kDownloadSignals[i], &sa, nullptr);
  }
}

void disarmSignals() {
  for (size_t i = 0; i < kDownloadSignals.size(); ++i) ::sigaction(kDownloadSignals[i], &gOldActions[i], nullptr);
  gPartialArmed = 0;
}

bool sameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string managedSopsName() { return "sops"; }

platform::DirRules hostDirRules() {
#ifdef __APPLE__
  return platform::DirRules::apple;
#else
  return platform::DirRules::xdg;
#endif
}

std::string installPlanDescription() {
  auto dir = ManagedDir();
  return planTextFor(hostOS(), hostArch(), dir ? *dir : "the velk tools directory", platform::getEnvOr("HOME"));
}

base::Result<void> InstallSops() {
  std::string file = sopsReleaseFileFor(hostOS(), hostArch());
  if (file.empty()) {
    return base::fail("sops {} has no release for {}/{}; install sops yourself and put it on PATH", kPinnedSopsVersion,
                      hostOS(), hostArch());
  }
  return installSopsRelease(file);
}

base::Result<void> claimDownload(const std::string& path) {
  if (path.size() >= sizeof gPartialPath) return base::fail("path too long");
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
    std::memcpy(gPartialPath, path.c_str(), path.size() + 1);
    gClaimFd = fd;
    gPartialArmed = 1;
    armSignals();
    return base::ok();
  }
}

void releaseDownloadClaim() {
  disarmSignals();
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

}  // namespace velk::bootstrap
