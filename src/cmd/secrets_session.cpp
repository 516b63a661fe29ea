/*
 * Handles the sign-in side of the secrets commands: logging in for the workspace around the
 * current directory, clearing the stored credentials, and reporting them. Values taken from the
 * credentials are escaped before printing, so control characters in them can't affect the
 * terminal.
 */
#include "base/quote.h"
#include "cmd/commands.h"
#include "cmd/secrets_handlers.h"
#include "login/login.h"
#include "output/console.h"
#include "secrets/credentials.h"
#include "secrets/workspace.h"

namespace velk::cmd {

base::Result<void> runSecretsLogin(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                                   const cli::Streams& io) {
  auto cwd = currentDir(host);
  if (!cwd) return std::unexpected(cwd.error());
  // The login takes the workspace as input, so a directory that doesn't resolve to one is refused
  // before any sign-in starts.
  auto ws = secrets::ResolveWorkspaceContext(*cwd);
  if (!ws) return base::refuse(1, ws.error());
  auto creds = login::LoginInteractive(*ws, io);
  if (!creds) return base::refuse(1, creds.error());
  // The slug is preferred for display and the ID stands in when it is empty. The reference points
  // into creds, which must stay alive until the message is printed.
  const std::string& org = creds->OrganizationSlug.empty() ? creds->OrganizationID : creds->OrganizationSlug;
  io.ok("Logged in as org {} (OpenBao namespace {}).", base::escapeControls(org),
        base::escapeControls(creds->OpenbaoNamespace));
  return base::ok();
}

base::Result<void> runSecretsLogout(const host::Host&, cli::Command&, const std::vector<std::string>&,
                                    const cli::Streams& io) {
  if (auto cleared = secrets::ClearCredentials(); !cleared) return base::refuse(1, cleared.error());
  io.ok("GitOps SOPS credentials cleared.");
  return base::ok();
}

// Reports what the credentials file says; no network request.
base::Result<void> runSecretsStatus(const SecretsStatusOptions& opts, const cli::Streams& io) {
  auto creds = secrets::LoadCredentials();
  if (!creds) return base::refuse(1, creds.error());
  // Two cases count as logged out: no stored record, and a record that doesn't amount to a login.
  // A failed load is neither and has already been refused above, with or without --check.
  if (!*creds || !(*creds)->loggedIn()) {
    // With --check the exit code carries the answer, so being logged out gives 1; without it the
    // same state is only a warning and the command succeeds.
    if (opts.check) return base::refuse(1, "not logged in \u2014 run: velk secrets login");
    io.warn("Not logged in.");
    return base::ok();
  }
  const secrets::StoredCredentials& c = **creds;
  using base::escapeControls;
  io.out(fmt::format("Organization: {} ({})\n", escapeControls(c.OrganizationSlug), escapeControls(c.OrganizationID)));
  io.out(fmt::format("Backend: {}\n", escapeControls(c.BackendURL)));
  io.out(
      fmt::format("OpenBao: {} (namespace {})\n", escapeControls(c.OpenbaoAddr), escapeControls(c.OpenbaoNamespace)));
  if (!c.TokenExpiresAt.empty()) io.out(fmt::format("Access token expires: {}\n", escapeControls(c.TokenExpiresAt)));
  return base::ok();
}

}  // namespace velk::cmd
