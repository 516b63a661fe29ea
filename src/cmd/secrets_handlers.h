/*
 * Declares the handlers behind the secrets commands, so that the command tree can be built apart
 * from the code that does the work. Most share the host-aware handler signature and can be given
 * to leaf directly.
 */
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "host/host.h"

namespace velk::cmd {

// Sign-in state (secrets_session.cpp).
base::Result<void> runSecretsLogin(const host::Host& host, cli::Command& cmd, const std::vector<std::string>& args,
                                   const cli::Streams& io);
base::Result<void> runSecretsLogout(const host::Host& host, cli::Command& cmd, const std::vector<std::string>& args,
                                    const cli::Streams& io);
struct SecretsStatusOptions {
  bool check = false;
};
// Takes its options instead of a host, so the command tree wraps it in a lambda.
base::Result<void> runSecretsStatus(const SecretsStatusOptions& opts, const cli::Streams& io);

// Secrets files (secrets_files.cpp).
base::Result<void> runSecretsEdit(const host::Host& host, cli::Command& cmd, const std::vector<std::string>& args,
                                  const cli::Streams& io);
base::Result<void> runSecretsView(const host::Host& host, cli::Command& cmd, const std::vector<std::string>& args,
                                  const cli::Streams& io);
// Files are handled in argument order, and the first failure ends the run. Files repaired before
// it stay repaired.
base::Result<void> runSecretsRepair(const host::Host& host, cli::Command& cmd, const std::vector<std::string>& args,
                                    const cli::Streams& io);
// Stops at the first failure like repair: if the second of three files fails, the first stays
// encrypted and the third is not touched.
base::Result<void> runSecretsEncrypt(const host::Host& host, cli::Command& cmd, const std::vector<std::string>& args,
                                     const cli::Streams& io);

}  // namespace velk::cmd
