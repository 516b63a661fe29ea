#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/run_local.h"
#include "output/console.h"
#include "precommit/sops_repair.h"
#include "repo/repo.h"

namespace velk::precommit {

// The pre-commit check on what is staged in the repository: npm lock files,
// staged encrypted custom.yaml files, protected paths. Returns the exit code
// (0 pass, 1 fail, its report printed); errors are failures that are not
// verdicts.
base::Result<int> Check(const repo::Context& ctx, const SopsRepairOps& ops, const output::Console& io);

// Staged paths (added, copied, modified, renamed, type-changed; never
// deleted), relative to the top level, with "/" as the separator.
base::Result<std::vector<std::string>> stagedFiles(const std::string& root);

// What the check needs of the tracked files, from one listing.
struct TrackedFiles {
  std::vector<std::string> manifests;    // package.json files
  std::vector<std::string> sopsConfigs;  // .sops.yaml files
};
base::Result<TrackedFiles> scanTrackedFiles(const std::string& root);

struct MissingLockFile {
  std::string manifest;  // "web/package.json"
  std::string lockFile;  // "web/package-lock.json"
};

// Tracked manifests whose package-lock.json is not on disk beside them.
std::vector<MissingLockFile> findManifestsWithoutLockFile(const std::string& root,
                                                          const std::vector<std::string>& manifests);
void reportMissingPackageLockFiles(const std::vector<MissingLockFile>& missing, const output::Console& io);

// The globs of the paths a developer must not commit changes to.
std::vector<std::string> protectedGlobs(const config::RunLocal& cfg);

// Staged paths, in staged order, matched by at least one glob.
std::vector<std::string> findProtectedFiles(const std::vector<std::string>& staged,
                                            const std::vector<std::string>& globs);
void reportBlockedFiles(const std::vector<std::string>& blocked, const output::Console& io);

// A file name as it is printed: as it is, or Go-quoted when it holds control
// characters or bytes that are not UTF-8, so no name can write to the
// terminal or add lines of its own.
std::string DisplayPath(std::string_view path);

}  // namespace velk::precommit
