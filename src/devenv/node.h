#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "executil/runner.h"
#include "output/console.h"

namespace velk::devenv {

// npm install is needed when node_modules is missing or older than a
// manifest, and also when no finished install is recorded there: npm writes
// node_modules/.package-lock.json only at the end of an install that
// succeeded, so one that is missing or older than a manifest means the last
// install was cut short (Ctrl+C) and node_modules is half made.
bool NPMInstallNeeded(const std::string& dir);
base::Result<void> NPMInstall(const std::string& dir, bool force, const output::Console& io);
std::string filepathJoin(const std::string& dir, const std::string& name);

// Loads KEY=VALUE lines of the listed env files into this process's
// environment as EXPO_PUBLIC_ variables; later files win.
base::Result<void> ApplyExpoEnvFiles(const std::string& root, const std::vector<std::string>& files);
base::Result<void> applyExpoEnvFile(const std::string& path);
// One env-file line as (full variable name, value), or nothing to set.
std::optional<std::pair<std::string, std::string>> parseExpoEnvLine(std::string_view line);

// Chrome where it is installed, or on PATH (looked for through runner).
bool ChromeInstalled(const executil::Runner& runner = executil::ProcessRunner());
base::Result<void> EnsureChrome(const output::Console& io);

}  // namespace velk::devenv
