#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"

// Owner-only files and folders for the stored login and the patched sops
// configuration, and the clock detail of the login; they differ per system.
namespace velk::secrets {

// Creates dir and any missing parents, each owner-only (0700) on POSIX; an
// existing directory is left as it is.
base::Result<void> makeOwnerOnlyDirs(const std::string& dir);

// Replaces path with content through a temporary file in the same directory
// that is owner-only (0600) from its creation, so the secret is never
// readable by others, not even for a moment; an older file with wider
// permissions is replaced by the new one.
base::Result<void> replaceOwnerOnlyFile(const std::string& path, std::string_view content);

// The local time zone's offset from UTC at t, in seconds east of UTC.
long localUtcOffsetSeconds(std::time_t t);

}  // namespace velk::secrets
