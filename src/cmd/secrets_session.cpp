#include "cmd/commands.h"
#include "cmd/secrets_handlers.h"

namespace velk::cmd {

base::Result<void> runSecretsLogin(cli::Command& cmd, const std::vector<std::string>& args) {
  return notAvailableYet("secrets login")(cmd, args);
}
base::Result<void> runSecretsLogout(cli::Command& cmd, const std::vector<std::string>& args) {
  return notAvailableYet("secrets logout")(cmd, args);
}
base::Result<void> runSecretsStatus(cli::Command& cmd, const std::vector<std::string>& args) {
  return notAvailableYet("secrets status")(cmd, args);
}

}  // namespace velk::cmd
