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
  // A listing that does not come within the limit counts as no such unit.
  executil::Options ask;
  ask.in = executil::Stdin::null;
  ask.out = executil::Stream::capture;
  ask.err = executil::Stream::discard;
  ask.timeout = kDockerAnswerTime;
  ask.maxCapture = kDockerAnswerBytes;
  auto units = executil::Run("systemctl", {"--user", "list-unit-files", "docker-desktop.service"}, ask);
  if (units && !units->timedOut && units->out.find("docker-desktop.service") != std::string::npos) {
    (void)executil::Run("systemctl", {"--user", "start", "docker-desktop"}, {});
    return base::ok();
  }
  (void)executil::Run("systemctl", {"start", "docker"}, {});
  return base::ok();
}

}  // namespace velk::devenv
