#pragma once

#include <string>

#include "base/error.h"

namespace velk::platform {

// The user's directories: configuration (%AppData% on Windows), cache
// (%LocalAppData% on Windows) and data. Failures name what is missing.
base::Result<std::string> UserHomeDir();
base::Result<std::string> UserConfigDir();
base::Result<std::string> UserCacheDir();
base::Result<std::string> UserDataDir();

}  // namespace velk::platform
