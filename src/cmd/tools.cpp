/*
 * Provides the tools command, whose one subcommand makes sure the sops binary is present. A run
 * first clears leftover downloads, then either reports availability or installs, with or without
 * asking.
 */
#include "cmd/commands.h"
#include "output/console.h"
#include "sopstool/sops.h"

#include <memory>

namespace velk::cmd {
namespace {

struct EnsureSopsOptions {
  bool yes = false;
  bool check = false;
};

base::Result<void> runEnsureSops(const EnsureSopsOptions& opts, const host::Host& host, const cli::Streams& io) {
  // What a killed run left goes first, whatever this run is asked to do.
  sopstool::RemoveStaleSopsDownloads();
  // --check only reports, whatever else was asked.
  if (opts.check) {
    // This branch returns before any install code, so --check --yes on a machine without sops
    // exits with 1 and installs nothing.
    if (!sopstool::ResolveSopsPath()) return base::refuse(1, "sops is not installed");
    io.ok("sops is available");
    return base::ok();
  }
  // --yes takes the path that gets no prompter and so can't ask; otherwise the host's prompter is
  // passed along for the confirmation.
  auto r = opts.yes ? sopstool::InstallSopsIfMissing(io) : sopstool::EnsureSops(true, host.prompter(), io);
  if (!r) return base::refuse(1, r.error());
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newToolsCmd(const host::Host& host) {
  auto tools = group("tools", "Install optional developer tools used by velk");
  // The handler shares ownership, which keeps the two bools alive for the flags that write to them
  // by address.
  auto opts = std::make_shared<EnsureSopsOptions>();
  auto sops = leaf("ensure-sops", "Ensure the sops binary is available for GitOps secrets",
                   [opts, &host](cli::Command&, const std::vector<std::string>&, const cli::Streams& io) {
                     return runEnsureSops(*opts, host, io);
                   });
  sops->addFlag(cli::NewBoolFlag("yes", 0, "Install without confirmation prompt", &opts->yes));
  sops->addFlag(cli::NewBoolFlag("check", 0, "Only check availability (exit 1 if missing)", &opts->check));
  tools->add(std::move(sops));
  return tools;
}

}  // namespace velk::cmd
