#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "base/error.h"
#include "cliupdate/manifest.h"

namespace velk::cliupdate {

// The running program's version and build, fixed at build time.
struct CurrentVersion {
  std::string Version;
  std::string Build;  // empty or "0": no build number

  std::string Label() const;
};

// Whether the manifest names a newer release than the running one.
base::Result<bool> Compare(const std::string& version, const std::string& build, const Manifest& m);

bool semverLess(const std::string& a, const std::string& b);
std::array<long long, 3> parseSemver(const std::string& s);

struct CheckResult {
  Manifest manifest;
  bool newer = false;
};

// Fetches the manifest and compares it with the running version. A failed
// comparison still carries the manifest that was fetched.
struct CheckError {
  base::Error error;
  std::optional<Manifest> manifest;
};
std::expected<CheckResult, CheckError> Check(const std::string& version, const std::string& build,
                                             const std::string& urlOverride);

}  // namespace velk::cliupdate
