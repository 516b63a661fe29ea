#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "executil/executil.h"
#include "executil/outcome.h"

// Pieces shared by the POSIX and Windows runners and no other library; pure,
// so they are tested on every build.
namespace velk::executil {

// Windows compares variable names without regard to case.
enum class EnvKeys { caseSensitive, caseInsensitive };

// The environment a child gets: base followed by extra, where a later entry
// replaces an earlier one of the same name at the later one's position.
// Entries without '=' are kept as they are.
std::vector<std::string> mergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra,
                                  EnvKeys keys);

// Where a program name leads on the given PATH value, by this system's rules
// (defined per system).
std::optional<std::string> findInPath(const std::string& program, const std::string& pathList);

// The error for a program name that is not on PATH (ErrorKind::not_found).
base::Error notFoundOnPath(const std::string& program);

}  // namespace velk::executil
