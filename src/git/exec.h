#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::git {

// Runs git in dir with standard input closed and returns what it printed,
// standard output then standard error, trimmed. On failure the error is the
// exit status followed by that text ("exit status 1: <text>"), or the bare
// process error when git printed nothing.
base::Result<std::string> run(const std::string& dir, const std::vector<std::string>& args);

// Runs git for a listing it writes with -z: the names on standard output,
// byte for byte, split at NUL, empty ones dropped. Failures are run's.
base::Result<std::vector<std::string>> runList(const std::string& dir, const std::vector<std::string>& args);

// The names of a -z listing.
std::vector<std::string> splitNul(std::string_view listing);

}  // namespace velk::git
