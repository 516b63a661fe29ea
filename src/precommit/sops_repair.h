#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/console.h"

namespace velk::precommit {

// The secrets operations the staged custom.yaml repair drives, passed in so
// the order of the steps is tested without OpenBao or sops.
struct SopsRepairOps {
  // Loads the stored login; fails when nobody is logged in.
  std::function<base::Result<void>()> requireCredentials;
  // Fetches a fresh OpenBao token for that login and saves it; the
  // operations below hand it to sops alone.
  std::function<base::Result<void>()> refreshOpenbaoSession;
  // Decrypts the file and discards the result; the error is sops's.
  std::function<base::Result<void>(const std::string& path)> validateSopsDecrypt;
  std::function<bool(const base::Error&)> isMacMismatchError;
  // Rebuilds the MAC of an encrypted file in place.
  std::function<base::Result<void>(const std::string& path)> repairSopsFile;
};

// A staged path of a GitOps custom.yaml (the repository's own or one inside
// a gitops-configuration folder).
bool isGitopsCustomYAML(std::string_view path);

// The failure of the not-logged-in case, whose report is already printed.
bool isNotLoggedInReport(const base::Error& err);

// Of these staged paths, those whose working-tree copy differs from the
// staged one (git diff).
base::Result<std::vector<std::string>> unstagedChanges(const std::string& root, const std::vector<std::string>& paths);
base::Error unstagedChangesError(const std::vector<std::string>& paths);

// Checks staged encrypted custom.yaml files and repairs the ones whose SOPS
// MAC no longer matches, staging the working-tree copy again. A file is only
// repaired when its working-tree copy is the staged one.
base::Result<void> repairStagedGitopsCustomYAML(const std::string& root, const std::vector<std::string>& staged,
                                                const SopsRepairOps& ops, const output::Console& io);

}  // namespace velk::precommit
