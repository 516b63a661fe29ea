#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/run_local.h"
#include "executil/prompt.h"
#include "output/console.h"

namespace velk::runlocal {

struct RunLocalArgs {
  std::string Target{};
  std::string OS{};
  std::string Model{};
  std::string DeviceID{};
  int Instance = 0;
  std::string Variation{};
  int Port = 0;
  // Whether a port conflict may be asked about; the command sets it.
  executil::TerminalFacts Terminal{};
};

base::Result<RunLocalArgs> ParseRunLocalArgs(const config::RunLocal& cfg, const std::vector<std::string>& args,
                                             const output::Console& io);
base::Result<void> rejectInvalidRunTarget(const std::string& target);
base::Result<void> validateAppTarget(const config::RunLocal& cfg, const std::string& target);
base::Error deviceRequiredError(const std::string& target, const output::Console& io);
// The canonical run targets this repository accepts, in the order of the
// known targets; none when it is not an app repository.
std::vector<std::string> AcceptedRunTargets(const config::RunLocal& cfg);
// Whether the canonical target takes a device argument.
bool TakesDeviceArgument(const std::string& target);
void parseIOSSimulatorName(const std::string& name, RunLocalArgs& args);
void parseAndroidEmulatorName(const std::string& name, RunLocalArgs& args);

}  // namespace velk::runlocal
