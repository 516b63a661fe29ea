#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/run_local.h"
#include "precommit/sops_repair.h"
#include "repo/repo.h"

namespace velk::precommit {

// The pre-commit check on what is staged in the repository: npm lock files,
// staged encrypted custom.yaml files, protected paths. Returns the exit code
// (0 pass, 1 fail, its report printed); errors are failures that are not
// verdicts.
base::Result<int> Check(const repo::Context& ctx);
base::Result<int> Check(const repo::Context& ctx, const SopsRepairOps& ops);

// Staged paths (added, copied, modified, renamed; never deleted), relative to
// the top level, with "/" as the separator.
base::Result<std::vector<std::string>> stagedFiles(const std::string& root);

// Tracked package.json files, relative to the top level.
base::Result<std::vector<std::string>> trackedPackageJSONFiles(const std::string& root);

struct MissingLockFile {
  std::string manifest;  // "web/package.json"
  std::string lockFile;  // "web/package-lock.json"
};

// Tracked manifests whose package-lock.json is not on disk beside them.
base::Result<std::vector<MissingLockFile>> findPackageJSONWithoutLockFile(const std::string& root);
void reportMissingPackageLockFiles(const std::vector<MissingLockFile>& missing);

// The globs of the paths a developer must not commit changes to.
std::vector<std::string> protectedGlobs(const config::RunLocal& cfg);

// Staged paths, in staged order, matched by at least one glob.
std::vector<std::string> findProtectedFiles(const std::vector<std::string>& staged,
                                            const std::vector<std::string>& globs);
void reportBlockedFiles(const std::vector<std::string>& blocked);

}  // namespace velk::precommit
