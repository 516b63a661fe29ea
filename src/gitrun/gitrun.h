#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "executil/executil.h"

// Every git velk starts goes through here, so the repository detection, the
// pre-commit check and the commit commands run it one way.
namespace velk::gitrun {

// Runs git in dir with standard input closed and returns what it printed,
// standard output then standard error, trimmed. On failure the error is the
// exit status followed by that text ("exit status 1: <text>"), or the bare
// process error when git printed nothing.
base::Result<std::string> Run(const std::string& dir, const std::vector<std::string>& args);

// Runs git for a listing it writes with -z: the names on standard output,
// byte for byte, split at NUL, empty ones dropped. Failures are run's.
base::Result<std::vector<std::string>> RunList(const std::string& dir, const std::vector<std::string>& args);

// Runs git in dir and returns its standard output as it is, as
// executil::RunCapture does for any program.
base::Result<std::string> Capture(const std::string& dir, const std::vector<std::string>& args);

// Runs git to completion with options of the caller's own (input to feed,
// variables to set) and returns its outcome, as executil::Run does.
base::Result<executil::Outcome> RunWith(const std::vector<std::string>& args, const executil::Options& opts);

// Calls f on each name of a -z listing, byte for byte, skipping empty ones;
// a large listing is walked without a vector of every name.
template <typename F>
void ForEachName(std::string_view listing, F&& f) {
  while (!listing.empty()) {
    size_t nul = listing.find('\0');
    std::string_view name = listing.substr(0, nul);
    if (!name.empty()) f(name);
    if (nul == std::string_view::npos) break;
    listing.remove_prefix(nul + 1);
  }
}

// The names of a -z listing.
std::vector<std::string> SplitNul(std::string_view listing);

}  // namespace velk::gitrun
