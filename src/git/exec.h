#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace velk::git {

// Runs git in dir with standard input closed and returns what it printed,
// standard output then standard error, trimmed. On failure the error is the
// exit status followed by that text ("exit status 1: <text>"), or the bare
// process error when git printed nothing.
base::Result<std::string> run(const std::string& dir, const std::vector<std::string>& args);

}  // namespace velk::git
