#include "cmd/commands.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newCLIUpdateCmd(const std::string& version, const std::string& build) {
  (void)version;
  (void)build;
  auto update = group("cli-update", "Check for and install velk CLI updates");
  update->add(leaf("check", "Check whether a newer velk CLI release is available", notAvailableYet("cli-update check")));
  update->add(leaf("update-now", "Download and install the latest velk CLI release",
                   notAvailableYet("cli-update update-now")));
  return update;
}

}  // namespace velk::cmd
