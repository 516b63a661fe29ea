#include "cmd/commands.h"

#include <memory>

#include "git/autocommit.h"
#include "git/hooks.h"
#include "login/login.h"
#include "output/console.h"
#include "precommit/validate.h"
#include "repo/repo.h"
#include "secrets/credentials.h"
#include "secrets/sops.h"

namespace velk::cmd {
namespace {

// The check repairs a staged secrets file with the stored login, a session
// refreshed at the token broker, and sops; the check itself knows none of
// them.
precommit::SopsRepairOps secretsRepairOps(const output::Console& io) {
  // The login record travels from the credentials check to the refresh and
  // the export, as one session.
  auto creds = std::make_shared<secrets::StoredCredentials>();
  precommit::SopsRepairOps ops;
  ops.requireCredentials = [creds]() -> base::Result<void> {
    auto loaded = secrets::RequireCredentials();
    if (!loaded) return base::fail(loaded.error());
    *creds = std::move(*loaded);
    return base::ok();
  };
  ops.refreshOpenbaoSession = [creds] { return login::RefreshOpenbaoSession(*creds); };
  // Nothing is exported: each sops run is handed the (refreshed) session, so
  // git's hooks and every other child never see the token.
  ops.validateSopsDecrypt = [creds, &io](const std::string& path) {
    return secrets::ValidateSopsDecrypt(path, *creds, io);
  };
  ops.isMacMismatchError = [](const base::Error& err) { return secrets::IsMacMismatchError(err); };
  ops.repairSopsFile = [creds, &io](const std::string& path) { return secrets::RepairSopsFile(path, *creds, io); };
  return ops;
}

struct AutoCommitOptions {
  std::string message;
};

base::Result<void> runAutoCommit(const AutoCommitOptions& opts, const host::Host& host, const cli::Streams& io) {
  auto cwd = host.workingDir();
  if (!cwd) return base::refuse(1, cwd.error());
  if (auto r = git::AutoCommit(*cwd, opts.message, secretsRepairOps(io), io); !r) return base::refuse(1, r.error());
  return base::ok();
}

base::Result<void> runPreCommitCheck(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                                     const cli::Streams& io) {
  auto ctx = detectRepo(host);
  if (!ctx) return std::unexpected(ctx.error());
  auto code = precommit::Check(*ctx, secretsRepairOps(io), io);
  if (!code) return base::fail(code.error());
  // The verdict is the exit code; the check has printed its own report.
  if (*code != 0) return base::exitSilently(*code);
  return base::ok();
}

base::Result<void> runHooksInstall(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                                   const cli::Streams& io) {
  auto found = detectRepo(host);
  if (!found) return std::unexpected(found.error());
  const auto& ctx = *found;
  // Looked at before core.hooksPath changes: the hooks it pointed at stop
  // running, and the user should hear which.
  auto home = host.homeDir();
  if (!home) return base::fail(home.error());
  const std::string platformDir = git::GitHooksDirIn(*home);
  auto replaced = git::HooksReplacedBy(ctx.Root, platformDir);
  if (!replaced) return base::fail(replaced.error());
  if (auto r = git::InstallPreCommitHook(platformDir); !r) return r;
  if (auto r = git::ConfigureRepoHooksPath(ctx.Root, platformDir); !r) return r;
  if (auto warning = git::ReplacedHooksWarning(*replaced, platformDir)) io.warn("{}", *warning);
  io.ok("Pre-commit hook installed for {}", ctx.Root);
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newGitCmd(const host::Host& host) {
  auto git = group("git", "Git helpers for Halcyra repositories");

  auto opts = std::make_shared<AutoCommitOptions>();
  auto autoCommit = leaf("auto-commit", "Stage all changes, commit, and push the current branch",
                         [opts, &host](cli::Command&, const std::vector<std::string>&, const cli::Streams& io) {
                           return runAutoCommit(*opts, host, io);
                         });
  autoCommit->longDesc =
      "Stage all changed files in the repository, create a commit, and push to the upstream branch.\n\n"
      "If the remote branch has newer commits, velk attempts a merge (git pull --no-rebase) before retrying the push.\n"
      "When merge conflicts occur, the conflicting files are listed and the command exits without pushing.";
  autoCommit->addFlag(
      cli::NewStringFlag("message", 'm', "", "Commit message (default: generated from staged files)", &opts->message));
  git->add(std::move(autoCommit));

  auto preCommit = group("pre-commit", "Checks for edits to platform-managed files");
  preCommit->add(leaf("check", "Verify staged files do not modify protected paths and npm lockfiles exist", host,
                      runPreCommitCheck));
  git->add(std::move(preCommit));

  auto hooks = group("hooks", "Manage git hooks for Halcyra repositories");
  hooks->add(leaf("install", "Install the pre-commit hook that runs velk git pre-commit check", host, runHooksInstall));
  git->add(std::move(hooks));
  return git;
}

}  // namespace velk::cmd
