#include "sopstool/sops.h"
#include "cmd/commands.h"
#include "output/console.h"

namespace velk::cmd {
namespace {

base::Result<void> runEnsureSops(cli::Command& cmd, const std::vector<std::string>&) {
  // What a killed run left goes first, whatever this run is asked to do.
  sopstool::RemoveStaleSopsDownloads();
  // --check only reports, whatever else was asked.
  if (cmd.boolFlag("check")) {
    if (!sopstool::ResolveSopsPath()) return base::refuse(1, "sops is not installed");
    output::OK("sops is available");
    return base::ok();
  }
  auto r = cmd.boolFlag("yes") ? sopstool::InstallSopsIfMissing() : sopstool::EnsureSops(true);
  if (!r) return base::refuse(1, r.error());
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newToolsCmd() {
  auto tools = group("tools", "Install optional developer tools used by velk");
  auto sops = leaf("ensure-sops", "Ensure the sops binary is available for GitOps secrets", runEnsureSops);
  sops->addFlag(cli::boolFlag("yes", 0, "Install without confirmation prompt"));
  sops->addFlag(cli::boolFlag("check", 0, "Only check availability (exit 1 if missing)"));
  tools->add(std::move(sops));
  return tools;
}

}  // namespace velk::cmd
