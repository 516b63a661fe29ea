#include "cmd/commands.h"
#include "cmd/secrets_handlers.h"

namespace velk::cmd {

base::Result<void> runSecretsEdit(cli::Command& cmd, const std::vector<std::string>& args) {
  return notAvailableYet("secrets edit")(cmd, args);
}
base::Result<void> runSecretsView(cli::Command& cmd, const std::vector<std::string>& args) {
  return notAvailableYet("secrets view")(cmd, args);
}
base::Result<void> runSecretsRepair(cli::Command& cmd, const std::vector<std::string>& args) {
  return notAvailableYet("secrets repair")(cmd, args);
}
base::Result<void> runSecretsEncrypt(cli::Command& cmd, const std::vector<std::string>& args) {
  return notAvailableYet("secrets encrypt")(cmd, args);
}

}  // namespace velk::cmd
