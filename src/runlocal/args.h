#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/run_local.h"
#include "output/console.h"

namespace velk::cli {
struct Command;
}
namespace velk::repo {
struct Context;
}

namespace velk::runlocal {

struct RunLocalArgs {
  std::string Target{};
  std::string OS{};
  std::string Model{};
  std::string DeviceID{};
  int Instance = 0;
  std::string Variation{};
  int Port = 0;
};

base::Result<RunLocalArgs> ParseRunLocalArgs(const config::RunLocal& cfg, const std::vector<std::string>& args,
                                             const output::Console& io);
base::Result<void> rejectInvalidRunTarget(const std::string& target);
base::Result<void> validateAppTarget(const config::RunLocal& cfg, const std::string& target);
base::Error deviceRequiredError(const std::string& target, const output::Console& io);
void parseIOSSimulatorName(const std::string& name, RunLocalArgs& args);
void parseAndroidEmulatorName(const std::string& name, RunLocalArgs& args);

std::string RunLocalUsage(const std::string& category, bool perVariant);
void configureRunLocalHelp(cli::Command& cmd, const repo::Context& ctx);
// The help function of run-local: the usage text of the repository the user
// stands in, or the plain help outside one.
void runLocalHelp(cli::Command& cmd, const output::Console& io);

}  // namespace velk::runlocal
