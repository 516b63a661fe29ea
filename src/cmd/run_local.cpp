#include "cmd/commands.h"
#include "cmd/complete.h"
#include "output/console.h"
#include "repo/repo.h"
#include "runlocal/args.h"
#include "runlocal/runlocal.h"

namespace velk::cmd {
namespace {

base::Result<void> runRunLocal(cli::Command& cmd, const std::vector<std::string>& args) {
  auto ctx = detectRepo();
  if (!ctx) return std::unexpected(ctx.error());
  configureRunLocalHelp(cmd, *ctx);
  if (args.empty() && ctx->Config.Category == "apps") {
    cli::printHelp(cmd, cli::currentStreams());
    return base::ok();
  }
  auto parsed = runlocal::ParseRunLocalArgs(ctx->Config, args);
  if (!parsed) return base::refuse(1, parsed.error());
  parsed->Variation = cmd.stringFlag("variation");
  return runlocal::Run(*ctx, std::move(*parsed));
}

}  // namespace

std::unique_ptr<cli::Command> newRunLocalCmd() {
  auto c =
      leaf("run-local [target] [device]", "Start the local development server for the current repository", runRunLocal);
  c->args = {cli::ArgRule::any, 0};
  c->help = runLocalHelp;
  c->completeArgs = completeRunLocal;
  c->addFlag(cli::stringFlag("variation", 'v', "", "Whitelabel variation id"));
  return c;
}

}  // namespace velk::cmd
