#include "devenv/docker.h"
#include "executil/executil.h"
#include "platform/platform.h"

namespace velk::devenv {

std::vector<std::string> dockerDesktopExeCandidates() { return {}; }

// Only asks for the start; waitForDocker does the waiting.
base::Result<void> startDockerDaemon() {
  if (platform::IsMacOS()) {
    (void)executil::Run("open", {"-a", "Docker"}, {});
    return base::ok();
  }
  auto units = executil::RunCapture("", "systemctl", {"--user", "list-unit-files", "docker-desktop.service"});
  if (units && units->find("docker-desktop.service") != std::string::npos) {
    (void)executil::Run("systemctl", {"--user", "start", "docker-desktop"}, {});
    return base::ok();
  }
  (void)executil::Run("systemctl", {"start", "docker"}, {});
  return base::ok();
}

}  // namespace velk::devenv
