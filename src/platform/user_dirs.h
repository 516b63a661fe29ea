#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

// The rules behind dirs.h, with the system and the environment as
// parameters so every system's rules are tested on every build.
namespace velk::platform {

enum class DirRules { xdg, apple, windows };

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

base::Result<std::string> homeDirFor(DirRules rules, const EnvLookup& env);
base::Result<std::string> configDirFor(DirRules rules, const EnvLookup& env);
base::Result<std::string> cacheDirFor(DirRules rules, const EnvLookup& env);
base::Result<std::string> DataDirFor(DirRules rules, const EnvLookup& env);

}  // namespace velk::platform
