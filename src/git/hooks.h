#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::git {

// The hook script: it runs the pre-commit check, or refuses the commit when
// velk is not on the shell's search path.
inline constexpr std::string_view kPreCommitHook =
    "#!/bin/sh\n"
    "set -e\n"
    "if ! command -v velk >/dev/null 2>&1; then\n"
    "  echo \"velk CLI is not installed.\" >&2\n"
    "  exit 1\n"
    "fi\n"
    "exec velk git pre-commit check\n";

// <home>/.config/halcyra/git-hooks on every system, Windows included: of
// the given home, and of the user's.
std::string GitHooksDirIn(const std::string& home);
base::Result<std::string> PlatformGitHooksDir();

// Writes the pre-commit hook (mode 0755) into the hooks directory (the
// platform one when not given), replacing any earlier one.
base::Result<void> InstallPreCommitHook(const std::string& hooksDir);
base::Result<void> InstallPreCommitHook();

// Installs the hook and points the repository's core.hooksPath at the
// hooks directory (the platform one when not given).
base::Result<void> ConfigureRepoHooksPath(const std::string& root, const std::string& hooksDir);
base::Result<void> ConfigureRepoHooksPath(const std::string& root);

// The hooks directory a repository uses before the installation, and the
// hooks in it that git runs: pointing core.hooksPath elsewhere switches them
// off.
struct ReplacedHooks {
  std::string dir;              // as git names it; empty when it is the platform hooks directory
  std::string configuredValue;  // core.hooksPath as set, empty when not set
  std::vector<std::string> names;
};
base::Result<ReplacedHooks> HooksReplacedBy(const std::string& root, const std::string& hooksDir);
base::Result<ReplacedHooks> HooksReplacedBy(const std::string& root);

// The warning for them, or nothing when no hook stops running and
// core.hooksPath was not set.
std::optional<std::string> ReplacedHooksWarning(const ReplacedHooks& replaced, const std::string& platformDir);

}  // namespace velk::git
