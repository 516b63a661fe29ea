#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "tools/windows_discovery.h"

// What the tool bootstrap changes in the environment for nvm for Windows.
namespace velk::tools {

// Sets NVM_HOME and NVM_SYMLINK when an nvm home is found; otherwise leaves
// both alone.
void ensureWindowsNvmConfigured(const WinEnv& env);

// Puts the installed directory of a Node.js version in front of PATH, when
// there is one under the nvm home.
void activateWindowsNodeVersion(const WinEnv& env, const std::string& version);

#ifdef _WIN32
void ensureWindowsNvmConfigured();
// Runs the resolved nvm with this program's standard output and error and no
// standard input.
base::Result<void> runWindowsNvm(const std::vector<std::string>& args);
void activateWindowsNodeVersion(const std::string& version);
#endif

}  // namespace velk::tools
