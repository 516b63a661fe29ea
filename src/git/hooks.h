#pragma once

#include <string>
#include <string_view>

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

// <home>/.config/halcyra/git-hooks on every system, Windows included.
base::Result<std::string> PlatformGitHooksDir();

// Writes the pre-commit hook (mode 0755) into the platform hooks directory,
// replacing any earlier one.
base::Result<void> InstallPreCommitHook();

// Installs the hook and points the repository's core.hooksPath at the
// platform hooks directory.
base::Result<void> ConfigureRepoHooksPath(const std::string& root);

}  // namespace velk::git
