/*
 * Answers the user directory queries by applying one rule set, fixed at compile time, to the live
 * process environment.
 */
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/platform.h"
#include "platform/user_dirs.h"

namespace velk::platform {
namespace {

#if VELK_MACOS_BRANCHES
constexpr DirRules kRules = DirRules::apple;
#else
constexpr DirRules kRules = DirRules::xdg;
#endif

// Gives GetEnv the shape of an EnvLookup; an empty value passes through as set, and the rules
// treat it as missing.
std::optional<std::string> processEnv(const std::string& name) { return GetEnv(name); }

}  // namespace

base::Result<std::string> UserHomeDir() { return homeDirFor(kRules, processEnv); }
base::Result<std::string> UserConfigDir() { return configDirFor(kRules, processEnv); }
base::Result<std::string> UserCacheDir() { return cacheDirFor(kRules, processEnv); }
base::Result<std::string> UserDataDir() { return DataDirFor(kRules, processEnv); }

}  // namespace velk::platform
