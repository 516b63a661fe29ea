#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "executil/prompt.h"
#include "output/console.h"

namespace velk::devenv {

// How long docker may take to answer a question (info, ps) and to remove a
// container, and how much of an answer is read: an engine that accepts the
// connection but never answers costs this much, never the whole command.
inline constexpr std::chrono::seconds kDockerAnswerTime{10};
inline constexpr std::chrono::seconds kDockerRemoveTime{60};
inline constexpr size_t kDockerAnswerBytes = size_t{4} << 20;

// Asks docker as RunCapture does (its standard output, or "exit status N:
// <stderr>"), within the time allowed. A docker that does not answer in
// time is ended with everything it started and gives "docker <args> did
// not answer within <time>".
base::Result<std::string> askDocker(const std::vector<std::string>& args,
                                    std::chrono::milliseconds within = kDockerAnswerTime);

// A child's complaint on one line: its lines trimmed and joined by blanks,
// control characters escaped.
std::string oneLine(std::string_view text);

base::Result<void> EnsureDockerRunning(const output::Console& io);
// Asks for the engine to start. On Windows it fails only with a child's
// status that ends the command; elsewhere a start request that fails (no
// systemd, no such unit, no Docker application) fails at once with "docker
// daemon did not become ready" and the reason, since no wait could help.
base::Result<void> startDockerDaemon();
std::string resolveDockerDesktopExe();
std::vector<std::string> dockerDesktopExeCandidates();
bool isExistingFile(const std::string& path);
base::Result<void> waitForDocker(std::chrono::seconds allowed, const output::Console& io);

base::Result<void> DockerComposeDown(const std::string& root);
// A port conflict is offered for removal when the terminal allows a question.
base::Result<void> DockerComposeUp(const std::string& root, const executil::TerminalFacts& terminal,
                                   const output::Console& io);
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
