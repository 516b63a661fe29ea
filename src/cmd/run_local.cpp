#include <memory>

#include "cmd/commands.h"
#include "cmd/complete.h"
#include "output/console.h"
#include "repo/repo.h"
#include "runlocal/args.h"
#include "runlocal/runlocal.h"

namespace velk::cmd {
namespace {

struct RunLocalOptions {
  std::string variation;
};

base::Result<void> runRunLocal(const RunLocalOptions& opts, cli::Command& cmd, const std::vector<std::string>& args,
                               const cli::Streams& io) {
  auto ctx = detectRepo();
  if (!ctx) return std::unexpected(ctx.error());
  configureRunLocalHelp(cmd, *ctx);
  if (args.empty() && ctx->Config.Category == "apps") {
    cli::printHelp(cmd, io);
    return base::ok();
  }
  auto parsed = runlocal::ParseRunLocalArgs(ctx->Config, args, io);
  if (!parsed) return base::refuse(1, parsed.error());
  parsed->Variation = opts.variation;
  return runlocal::Run(*ctx, std::move(*parsed), io);
}

}  // namespace

std::unique_ptr<cli::Command> newRunLocalCmd() {
  auto opts = std::make_shared<RunLocalOptions>();
  auto c = leaf("run-local [target] [device]", "Start the local development server for the current repository",
                [opts](cli::Command& cmd, const std::vector<std::string>& args, const cli::Streams& io) {
                  return runRunLocal(*opts, cmd, args, io);
                });
  c->args = {cli::ArgRule::any, 0};
  c->help = runLocalHelp;
  c->completeArgs = completeRunLocal;
  c->addFlag(cli::stringFlag("variation", 'v', "", "Whitelabel variation id", &opts->variation));
  return c;
}

}  // namespace velk::cmd
