/*
 * Prepares a repository for work: it finds the repository, makes sure Docker is running if the
 * configured backend needs it, then ensures the tool versions at the repository root.
 */
#include "cmd/commands.h"
#include "devenv/docker.h"
#include "output/console.h"
#include "repo/repo.h"
#include "tools/tools.h"

namespace velk::cmd {
namespace {

base::Result<void> runBootstrap(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                                const cli::Streams& io) {
  auto ctx = detectRepo(host);
  if (!ctx) return std::unexpected(ctx.error());
  const auto& backend = ctx->Config.Backend;
  if (backend && backend->NeedsDocker) {
    // A Docker failure ends the command here, before any tool version is touched.
    if (auto r = devenv::EnsureDockerRunning(io); !r) return r;
  }
  return tools::EnsureToolVersions(ctx->Root, io, host.runner());
}

}  // namespace

std::unique_ptr<cli::Command> newBootstrapCmd(const host::Host& host) {
  return leaf("bootstrap", "Ensure tool versions from .tool-versions without starting the app", host, runBootstrap);
}

}  // namespace velk::cmd
