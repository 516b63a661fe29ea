#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "cliupdate/download.h"
#include "output/console.h"

namespace velk::cliupdate {

// Replaces the running program's file with the newest release. The download
// is checked against the manifest's digest when one is listed, and always
// run with --version first: it must name the manifest's label. The running
// process keeps the old code.
base::Result<void> UpdateNow(const std::string& version, const std::string& build, const std::string& urlOverride,
                             const output::Console& io);

// How long the downloaded program may take to answer --version before it
// replaces the running one.
inline constexpr std::chrono::seconds kVersionRunTimeout{20};
// A temporary download older than this belongs to no running update.
inline constexpr std::chrono::minutes kStaleDownloadAge{10};

using RenameFn = std::function<base::Result<void>(const std::string& from, const std::string& to)>;

// What UpdateNow takes from the system, spelled out so the update can be run
// against a copy of the program.
struct UpdateOptions {
  std::string target;       // the file to replace; empty: the running program, symbolic links resolved
  std::string platformKey;  // empty: this build's
  std::string releaseBase;  // VELK_CLI_RELEASE_BASE_URL
  DownloadLimits limits{};
  RenameFn rename;  // empty: the system's rename
  std::chrono::milliseconds versionTimeout = kVersionRunTimeout;
};

base::Result<void> updateWith(const std::string& version, const std::string& build, const std::string& urlOverride,
                              const UpdateOptions& opts, const output::Console& io);

}  // namespace velk::cliupdate
