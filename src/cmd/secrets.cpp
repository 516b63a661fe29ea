/*
 * Assembles the secrets command tree: signing in and out, login status, and the operations on
 * encrypted files. Each leaf ties a handler to its argument rule and its shell completion, and
 * these have to agree with what the handler accepts.
 */
#include "cmd/commands.h"
#include "cmd/complete.h"
#include "cmd/secrets_handlers.h"

#include <memory>

namespace velk::cmd {

std::unique_ptr<cli::Command> newSecretsCmd(const host::Host& host) {
  auto secrets = group("secrets", "GitOps SOPS secrets (OpenBao Transit)");
  secrets->add(leaf("login", "Sign in via Authentik and fetch an OpenBao editor token", host, runSecretsLogin));
  // Held by shared pointer because the flag stores an address inside it, which must stay valid
  // until the handler has read the value.
  auto statusOpts = std::make_shared<SecretsStatusOptions>();
  auto status = leaf("status", "Show GitOps SOPS login status",
                     [statusOpts](cli::Command&, const std::vector<std::string>&, const cli::Streams& io) {
                       return runSecretsStatus(*statusOpts, io);
                     });
  status->addFlag(
      cli::NewBoolFlag("check", 0, "Exit with code 1 when not logged in (for IDE integrations)", &statusOpts->check));
  secrets->add(std::move(status));

  auto edit =
      leaf("edit [file]", "Decrypt, edit in $EDITOR, and re-encrypt custom.yaml secret fields", host, runSecretsEdit);
  // The handler reads args.at(0) without checking the count, so this rule guarantees that the
  // element exists.
  edit->args = {cli::ArgRule::exactly, 1};
  // Managed files are left out of completion because the edit handler refuses generated.yaml
  // anyway; repair and encrypt do the same.
  edit->completeArgs = secretsFileCompleter(host, ManagedFiles::left_out, FileCount::one);
  secrets->add(std::move(edit));

  auto view = leaf("view [file]", "Print decrypted YAML to stdout", host, runSecretsView);
  view->args = {cli::ArgRule::exactly, 1};
  // Viewing changes nothing, so its handler accepts generated files and completion offers them.
  view->completeArgs = secretsFileCompleter(host, ManagedFiles::offered, FileCount::one);
  secrets->add(std::move(view));

  auto repair = leaf("repair [file...]", "Rebuild invalid SOPS MACs in custom.yaml (decrypt --ignore-mac, re-encrypt)",
                     host, runSecretsRepair);
  // With no arguments the handler's loop would do nothing and still report success, so at least
  // one file is demanded here.
  repair->args = {cli::ArgRule::atLeast, 1};
  repair->completeArgs = secretsFileCompleter(host, ManagedFiles::left_out, FileCount::several);
  secrets->add(std::move(repair));

  auto encrypt =
      leaf("encrypt [file...]", "Encrypt secret fields in place (SOPS + OpenBao Transit)", host, runSecretsEncrypt);
  encrypt->args = {cli::ArgRule::atLeast, 1};
  encrypt->completeArgs = secretsFileCompleter(host, ManagedFiles::left_out, FileCount::several);
  secrets->add(std::move(encrypt));

  secrets->add(leaf("logout", "Clear stored GitOps SOPS credentials", host, runSecretsLogout));
  return secrets;
}

}  // namespace velk::cmd
