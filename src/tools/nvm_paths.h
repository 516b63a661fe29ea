#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "tools/windows_discovery.h"

// nvm for Windows: its home, its Node.js link directory and its installed
// Node.js versions, found from the environment and nvm's own settings file.
namespace velk::tools {

// nvm's paths follow the Windows rules whatever the host.
inline constexpr base::PathStyle kWin = base::PathStyle::windows;

// The cleaned form of a drive path (C:\...) or network path (\\server\...),
// or the empty string for anything else.
std::string sanitizeNvmPath(std::string_view path);

// key: value lines of settings.txt; keys lower-cased, a later key wins,
// empty keys and values dropped.
std::map<std::string, std::string> parseNvmSettings(std::string_view text);
// The settings file of an nvm home; no pairs when it cannot be read.
std::map<std::string, std::string> readNvmSettings(const WinEnv& env, const std::string& home);

// The directory names a Node.js version may be installed under: "v<version>"
// first, then the bare version.
std::vector<std::string> nvmVersionDirectoryNames(std::string_view version);

// nvm's installation directory, or empty when none is found.
std::string windowsNvmHome(const WinEnv& env);
// The directory through which nvm exposes the active Node.js; never empty.
std::string windowsNvmSymlink(const WinEnv& env);
// The same for a home already found (empty: none).
std::string nvmSymlinkForHome(const WinEnv& env, const std::string& home);

// Installed Node.js version directories under the nvm home, sorted by name.
std::vector<std::string> nvmInstalledVersionDirectories(const WinEnv& env);

}  // namespace velk::tools
