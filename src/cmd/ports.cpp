#include "cmd/commands.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newPortsCmd() {
  return leaf("ports", "Show configured local ports for the current repository", notAvailableYet("ports"));
}

}  // namespace velk::cmd
