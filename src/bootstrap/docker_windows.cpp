/*
 * Starts Docker Desktop on Windows, from the resolved executable when there is one and otherwise
 * by its application name through PowerShell.
 */
#include "base/path.h"
#include "bootstrap/docker.h"
#include "executil/executil.h"
#include "platform/env.h"

namespace velk::bootstrap {

std::vector<std::string> dockerDesktopExeCandidates() {
  std::string programFiles = platform::getEnvOr("ProgramFiles");
  if (programFiles.empty()) programFiles = "C:\\Program Files";
  // When ProgramFiles is unset both entries are the same path; the second adds something only when
  // the variable points elsewhere.
  return {base::joinPath({programFiles, "Docker", "Docker", "Docker Desktop.exe"}),
          "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe"};
}

void startDockerDaemon() {
  // A failing child still ends the program through RunInteractive.
  if (auto exe = resolveDockerDesktopExe(); !exe.empty()) {
    (void)executil::RunInteractive("cmd", {"/c", "start", "", exe}, "", {});
    return;
  }
  (void)executil::RunInteractive("powershell.exe", {"-NoProfile", "-Command", "Start-Process 'Docker Desktop'"}, "",
                                 {});
}

}  // namespace velk::bootstrap
