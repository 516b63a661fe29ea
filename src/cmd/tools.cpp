#include "cmd/commands.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newToolsCmd() {
  auto tools = group("tools", "Install optional developer tools used by velk");
  auto sops = leaf("ensure-sops", "Ensure the sops binary is available for GitOps secrets",
                   notAvailableYet("tools ensure-sops"));
  sops->addFlag(cli::boolFlag("yes", 0, "Install without confirmation prompt"));
  sops->addFlag(cli::boolFlag("check", 0, "Only check availability (exit 1 if missing)"));
  tools->add(std::move(sops));
  return tools;
}

}  // namespace velk::cmd
