// The Linux and macOS branch of the managed sops tool: the release file for
// the system and architecture.
#include "bootstrap/sops.h"
#include "bootstrap/sops_internal.h"
#include "platform/env.h"

namespace velk::bootstrap {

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

}  // namespace velk::bootstrap
