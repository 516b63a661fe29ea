#include "cmd/commands.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newGitCmd() {
  auto git = group("git", "Git helpers for Halcyra repositories");

  auto autoCommit = leaf("auto-commit", "Stage all changes, commit, and push the current branch",
                         notAvailableYet("git auto-commit"));
  autoCommit->longDesc =
      "Stage all changed files in the repository, create a commit, and push to the upstream branch.\n\n"
      "If the remote branch has newer commits, velk attempts a merge (git pull --no-rebase) before retrying the push.\n"
      "When merge conflicts occur, the conflicting files are listed and the command exits without pushing.";
  autoCommit->addFlag(cli::stringFlag("message", 'm', "", "Commit message (default: generated from staged files)"));
  git->add(std::move(autoCommit));

  auto preCommit = group("pre-commit", "Checks for edits to platform-managed files");
  preCommit->add(leaf("check", "Verify staged files do not modify protected paths and npm lockfiles exist",
                      notAvailableYet("git pre-commit check")));
  git->add(std::move(preCommit));

  auto hooks = group("hooks", "Manage git hooks for Halcyra repositories");
  hooks->add(leaf("install", "Install the pre-commit hook that runs velk git pre-commit check",
                  notAvailableYet("git hooks install")));
  git->add(std::move(hooks));
  return git;
}

}  // namespace velk::cmd
