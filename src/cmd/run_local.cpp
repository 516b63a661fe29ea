/*
 * Defines the run-local command, which starts the development server of the repository around the
 * current directory. The handler detects the repository, fits the help to it, parses the arguments
 * against its configuration, and hands the result to the runner together with the variation flag
 * and the terminal.
 */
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

base::Result<void> runRunLocal(const RunLocalOptions& opts, const host::Host& host, cli::Command& cmd,
                               const std::vector<std::string>& args, const cli::Streams& io) {
  auto ctx = detectRepo(host);
  if (!ctx) return std::unexpected(ctx.error());
  // Has to come before the help is printed below, since the usage text depends on the repository's
  // category and whitelabel settings.
  configureRunLocalHelp(cmd, *ctx);
  // Only an apps repository needs a target, so a bare call there shows help and succeeds. In other
  // categories an empty list goes on to the parser.
  if (args.empty() && ctx->Config.Category == "apps") {
    cli::PrintHelp(cmd, io);
    return base::ok();
  }
  auto parsed = runlocal::ParseRunLocalArgs(ctx->Config, args, io);
  if (!parsed) return base::refuse(1, parsed.error());
  parsed->Variation = opts.variation;
  parsed->Terminal = host.terminal();
  return runlocal::Run(*ctx, std::move(*parsed), io);
}

}  // namespace

std::unique_ptr<cli::Command> newRunLocalCmd(const host::Host& host) {
  // Shared because the flag writes through a pointer into this object and the handler reads it
  // later; the handler's copy keeps it alive.
  auto opts = std::make_shared<RunLocalOptions>();
  auto c = leaf("run-local [target] [device]", "Start the local development server for the current repository",
                [opts, &host](cli::Command& cmd, const std::vector<std::string>& args, const cli::Streams& io) {
                  return runRunLocal(*opts, host, cmd, args, io);
                });
  c->args = {cli::ArgRule::any, 0};
  c->help = runLocalHelp(host);
  c->completeArgs = runLocalCompleter(host);
  c->addFlag(cli::NewStringFlag("variation", 'v', "", "Whitelabel variation id", &opts->variation));
  return c;
}

}  // namespace velk::cmd
