#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "output/console.h"

namespace velk::devenv {

base::Result<void> EnsureDockerRunning(const output::Console& io);
// Asks for the engine to start; fails only with a child's status that ends
// the command.
base::Result<void> startDockerDaemon();
std::string resolveDockerDesktopExe();
std::vector<std::string> dockerDesktopExeCandidates();
bool isExistingFile(const std::string& path);
base::Result<void> waitForDocker(std::chrono::seconds allowed, const output::Console& io);

base::Result<void> DockerComposeDown(const std::string& root);
base::Result<void> DockerComposeUp(const std::string& root, const output::Console& io);
struct ComposeUpResult {
  std::string stderrText;
  base::Result<void> result;
};
ComposeUpResult runDockerComposeUp(const std::string& root, const output::Console& io);
std::optional<int> parseDockerPortConflict(std::string_view text);
base::Result<std::vector<std::string>> containersUsingPort(int port);
base::Result<std::vector<std::string>> containersUsingPortFromPS(int port);
std::vector<std::string> splitLines(std::string_view text);
base::Result<void> removeDockerContainers(const std::vector<std::string>& names, const output::Console& io);

}  // namespace velk::devenv
