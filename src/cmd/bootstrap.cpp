#include "cmd/commands.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newBootstrapCmd() {
  return leaf("bootstrap", "Ensure tool versions from .tool-versions without starting the app",
              notAvailableYet("bootstrap"));
}

}  // namespace velk::cmd
