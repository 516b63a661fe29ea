#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace velk::cmd {

// Sign-in state (secrets_session.cpp).
base::Result<void> runSecretsLogin(cli::Command& cmd, const std::vector<std::string>& args);
base::Result<void> runSecretsLogout(cli::Command& cmd, const std::vector<std::string>& args);
base::Result<void> runSecretsStatus(cli::Command& cmd, const std::vector<std::string>& args);

// Secrets files (secrets_files.cpp).
base::Result<void> runSecretsEdit(cli::Command& cmd, const std::vector<std::string>& args);
base::Result<void> runSecretsView(cli::Command& cmd, const std::vector<std::string>& args);
base::Result<void> runSecretsRepair(cli::Command& cmd, const std::vector<std::string>& args);
base::Result<void> runSecretsEncrypt(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace velk::cmd
