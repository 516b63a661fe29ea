#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "output/console.h"
#include "precommit/sops_repair.h"

namespace velk::git {

// Where a push goes. Exactly one of tracked and setOnPush is true.
struct upstream {
  std::string remote;
  std::string ref;
  bool tracked = false;    // the branch already has an upstream in git
  bool setOnPush = false;  // no upstream yet: the push sets it (-u)
  std::string display;     // "<remote>/<ref>"
};

// Stages everything, runs the pre-commit check, commits with the message (or
// one made from the staged files) and pushes the current branch, merging and
// pushing once more when the push is rejected. dir empty: the current
// directory. repair serves the check's repair of staged secrets files.
base::Result<void> AutoCommit(const std::string& dir, const std::string& message,
                              const precommit::SopsRepairOps& repair, const output::Console& io);

// The steps, each run in the repository's top-level directory.
base::Result<std::string> currentBranch(const std::string& dir);
base::Result<bool> isWorkingTreeClean(const std::string& dir);
base::Result<std::vector<std::string>> listStagedFiles(const std::string& dir);
std::string defaultCommitMessage(const std::vector<std::string>& staged, std::chrono::system_clock::time_point now);
base::Result<void> createCommit(const std::string& dir, const std::string& message);

struct commitSummary {
  std::string hash;
  std::string subject;
};
base::Result<commitSummary> latestCommitSummary(const std::string& dir);

base::Result<upstream> resolveUpstream(const std::string& dir, const std::string& branch);
base::Result<void> push(const std::string& dir, const upstream& up);
base::Result<void> syncWithRemote(const std::string& dir, const upstream& up);
base::Result<std::vector<std::string>> listConflictFiles(const std::string& dir);
base::Error formatMergeConflictError(const std::vector<std::string>& files);

// A merge, cherry-pick or revert that stopped and waits for the user.
enum class pendingOperation { none, merge, cherryPick, revert };
base::Result<pendingOperation> operationInProgress(const std::string& dir);
base::Error formatUnfinishedOperationError(pendingOperation op, const std::vector<std::string>& unmerged);
// Fails, saying how to finish, while an operation is in progress or unmerged
// files remain.
base::Result<void> refuseUnfinishedOperation(const std::string& dir);

// The git arguments of a commit with this message: subject, and body when
// the message has one after its first empty line.
std::vector<std::string> commitArgs(const std::string& message);

}  // namespace velk::git
