#include "base/path.h"
#include "devenv/docker.h"
#include "executil/executil.h"
#include "platform/env.h"

namespace velk::devenv {

std::vector<std::string> dockerDesktopExeCandidates() {
  std::string programFiles = platform::GetEnvOr("ProgramFiles");
  if (programFiles.empty()) programFiles = "C:\\Program Files";
  return {base::joinPath({programFiles, "Docker", "Docker", "Docker Desktop.exe"}),
          "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe"};
}

namespace {

// A child that could not even start is left to the wait that follows; one
// that failed ends the command with its status.
base::Result<void> onlyEndingFailure(const base::Result<void>& r) {
  if (!r && base::endsCommand(r.error())) return r;
  return base::ok();
}

}  // namespace

base::Result<void> startDockerDaemon() {
  if (auto exe = resolveDockerDesktopExe(); !exe.empty())
    return onlyEndingFailure(executil::RunInteractive("cmd", {"/c", "start", "", exe}, "", {}));
  return onlyEndingFailure(
      executil::RunInteractive("powershell.exe", {"-NoProfile", "-Command", "Start-Process 'Docker Desktop'"}, "", {}));
}

}  // namespace velk::devenv
