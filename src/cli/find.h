#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace velk::cli {

struct Command;

struct Found {
  Command* cmd;
  std::vector<std::string> rest;  // the arguments without the command words
};

// The command the arguments name, walking down by exact sub-command names.
// Fails for an unknown word directly below the root.
base::Result<Found> find(Command& root, const std::vector<std::string>& args);

}  // namespace velk::cli
