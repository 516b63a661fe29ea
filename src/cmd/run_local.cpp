#include "cmd/commands.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newRunLocalCmd() {
  auto c = leaf("run-local [target] [device]", "Start the local development server for the current repository",
                notAvailableYet("run-local"));
  c->args = {cli::ArgRule::any, 0};
  c->addFlag(cli::stringFlag("variation", 'v', "", "Whitelabel variation id"));
  return c;
}

}  // namespace velk::cmd
