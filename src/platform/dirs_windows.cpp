/*
 * Resolves the user's directories by the Windows rules, reading the environment again on each
 * call, so a changed variable shows in the next result. The rules themselves take the environment
 * as a parameter.
 */
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/user_dirs.h"

namespace velk::platform {
namespace {

std::optional<std::string> processEnv(const std::string& name) { return GetEnv(name); }

}  // namespace

base::Result<std::string> UserHomeDir() { return homeDirFor(DirRules::windows, processEnv); }
base::Result<std::string> UserConfigDir() { return configDirFor(DirRules::windows, processEnv); }
base::Result<std::string> UserCacheDir() { return cacheDirFor(DirRules::windows, processEnv); }
base::Result<std::string> UserDataDir() { return DataDirFor(DirRules::windows, processEnv); }

}  // namespace velk::platform
