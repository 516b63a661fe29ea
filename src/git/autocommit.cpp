/*
 * Commits everything in a repository and pushes it, merging the remote's changes and retrying once
 * if the first push fails. AutoCommit drives the sequence; the other functions run git for one
 * step of it or build the text for a commit or an error. State passes between steps through the
 * repository itself, so their order matters: unfinished operations are refused before staging, and
 * the check runs between staging and committing. A failure stops the run but undoes nothing, so
 * staged files stay staged and a commit stays made.
 */
#include "git/autocommit.h"

#include <cctype>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "gitrun/gitrun.h"
#include "output/console.h"
#include "precommit/validate.h"
#include "repo/repo.h"

namespace velk::git {

using gitrun::Run;
using gitrun::RunList;
using gitrun::SplitNul;
namespace {

constexpr std::string_view kOrigin = "origin";

// Splits at runs of whitespace, so "origin\nbackup\n" gives origin and backup. The cast is needed
// because isspace is undefined for negative values.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // After trailing whitespace both indexes stand at the end, and this test keeps an empty word
    // out.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Splits the time into a day and the rest of that day, both rounded down, so 07:09:59 is written
// as 07:09. No time zone is applied.
std::string timeStampUTC(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<minutes>(now - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count());
}

base::Result<std::string> workDir(const std::string& dir) {
  if (!dir.empty()) return dir;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return base::fail(base::wrap(base::errorCodeError(ec), "getwd"));
  return base::fromFsPath(cwd);
}

// A tracked branch leaves the destination to git's configuration. Otherwise -u names it and
// records it as the upstream, so that the next run finds the branch tracked.
std::vector<std::string> pushArgs(const upstream& up) {
  if (up.tracked) return {"push"};
  return {"push", "-u", up.remote, up.ref};
}

}  // namespace

// On a detached HEAD git prints the word HEAD instead of a branch name. That comes back as a
// success, and AutoCommit tests for it.
base::Result<std::string> currentBranch(const std::string& dir) {
  auto out = Run(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out) return base::fail(base::wrap(out.error(), "could not determine current branch"));
  return std::string(base::trimSpace(*out));
}

// By default git lists untracked files here as well, so a single new file makes the tree unclean;
// ignored files do not.
base::Result<bool> isWorkingTreeClean(const std::string& dir) {
  auto out = RunList(dir, {"status", "--porcelain", "-z"});
  if (!out) return base::fail(base::wrap(out.error(), "git status failed"));
  return out->empty();
}

// With -z git ends each path with a NUL and leaves it unquoted, so names with spaces, line breaks
// or non-ASCII letters come through exactly. Deleted files are listed too.
base::Result<std::vector<std::string>> listStagedFiles(const std::string& dir) {
  auto out = RunList(dir, {"diff", "--cached", "--name-only", "-z"});
  if (!out) return base::fail(base::wrap(out.error(), "git diff --cached failed"));
  return out;
}

std::string defaultCommitMessage(const std::vector<std::string>& staged, std::chrono::system_clock::time_point now) {
  std::string stamp = timeStampUTC(now);
  // A name with a line break or a control character is written quoted, so it
  // cannot add lines of its own to the message.
  if (staged.size() == 1) return fmt::format("chore: update {} ({})", precommit::DisplayPath(staged.front()), stamp);
  // This line break and the one that starts the first list item form the blank line at which
  // commitArgs parts subject from body. Files a and b give the subject, an empty line, "- a" and
  // "- b".
  std::string msg = fmt::format("chore: auto-commit ({})\n", stamp);
  for (const auto& path : staged) msg += "\n- " + precommit::DisplayPath(path);
  return msg;
}

// Splits at the first blank line, and git puts the blank line back between two -m values:
// "Fix\n\nDetails" becomes -m Fix -m Details. Later blank lines stay in the body, and a body of
// whitespace only is dropped. AutoCommit passes trimmed text, so the subject is not empty.
std::vector<std::string> commitArgs(const std::string& message) {
  size_t blank = message.find("\n\n");
  if (blank != std::string::npos) {
    std::string_view body = base::trimSpace(std::string_view(message).substr(blank + 2));
    if (!body.empty())
      return {"commit", "-m", std::string(base::trimSpace(std::string_view(message).substr(0, blank))), "-m",
              std::string(body)};
    return {"commit", "-m", std::string(base::trimSpace(std::string_view(message).substr(0, blank)))};
  }
  return {"commit", "-m", std::string(base::trimSpace(message))};
}

base::Result<void> createCommit(const std::string& dir, const std::string& message) {
  if (auto out = Run(dir, commitArgs(message)); !out) return base::fail(base::wrap(out.error(), "git commit failed"));
  return base::ok();
}

base::Result<commitSummary> latestCommitSummary(const std::string& dir) {
  auto out = Run(dir, {"log", "-1", "--pretty=format:%h\t%s"});
  if (!out) return base::fail(out.error());
  // An abbreviated hash holds no tab, so the first one ends it; further tabs belong to the
  // subject.
  size_t tab = out->find('\t');
  if (tab == std::string::npos) return base::fail("unexpected git log output: {}", base::quote(*out));
  return commitSummary{out->substr(0, tab), out->substr(tab + 1)};
}

// Prefers the upstream git has configured. A failure of that query is not reported, since it is
// the usual answer for a branch without one, and the search goes on to the remote list.
base::Result<upstream> resolveUpstream(const std::string& dir, const std::string& branch) {
  if (auto out = Run(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}); out) {
    std::string_view name = base::trimSpace(*out);
    // Cutting at the first slash keeps slashes in branch names: origin/feature/x gives remote
    // origin and ref feature/x. A name without a slash, as when the upstream is a local branch,
    // falls through to origin.
    size_t slash = name.find('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < name.size()) {
      upstream up;
      up.remote = std::string(name.substr(0, slash));
      up.ref = std::string(name.substr(slash + 1));
      up.tracked = true;
      up.display = up.remote + "/" + up.ref;
      return up;
    }
  }
  auto remotes = Run(dir, {"remote"});
  if (!remotes) return base::fail(base::wrap(remotes.error(), "could not list git remotes"));
  // Only origin is accepted as a fallback, even if it is not the sole remote. The branch need not
  // exist there yet, as the push creates it.
  for (const auto& name : words(*remotes)) {
    if (name != kOrigin) continue;
    upstream up;
    up.remote = std::string(kOrigin);
    up.ref = branch;
    up.setOnPush = true;
    up.display = fmt::format("{}/{}", kOrigin, branch);
    return up;
  }
  return base::fail("no upstream configured and remote {} not found", base::quote(kOrigin));
}

base::Result<void> push(const std::string& dir, const upstream& up) {
  if (auto out = Run(dir, pushArgs(up)); !out) return base::fail(out.error());
  return base::ok();
}

// The U filter keeps only unmerged paths, those still holding conflict entries in the index; git
// add on a file takes it off this list.
base::Result<std::vector<std::string>> listConflictFiles(const std::string& dir) {
  return RunList(dir, {"diff", "--name-only", "--diff-filter=U", "-z"});
}

base::Error formatMergeConflictError(const std::vector<std::string>& files) {
  std::string msg = "merge conflicts detected; resolve these files manually:\n";
  for (const auto& f : files) msg += "  - " + precommit::DisplayPath(f) + "\n";
  msg += "\nAfter resolving conflicts, run: git add <files> && git commit";
  return base::Error{std::move(msg)};
}

// Asks git for the path of each state file and returns the operation of the first one that exists.
// A rebase is not among them, but it normally detaches HEAD, which AutoCommit refuses earlier.
base::Result<pendingOperation> operationInProgress(const std::string& dir) {
  // The state files live in the repository's git directory, which for a
  // linked worktree is not <dir>/.git: git says where.
  static constexpr std::pair<std::string_view, pendingOperation> kStateFiles[] = {
      {"MERGE_HEAD", pendingOperation::merge},
      {"CHERRY_PICK_HEAD", pendingOperation::cherryPick},
      {"REVERT_HEAD", pendingOperation::revert},
  };
  std::vector<std::string> args = {"rev-parse"};
  // One call asks for all the paths. Git prints them one per line in the order asked, so line i
  // belongs to entry i of the table.
  for (const auto& [name, op] : kStateFiles) args.insert(args.end(), {"--git-path", std::string(name)});
  auto out = Run(dir, args);
  if (!out) return base::fail(base::wrap(out.error(), "could not find the git directory"));
  auto paths = base::splitLines(*out);
  for (size_t i = 0; i < std::size(kStateFiles) && i < paths.size(); ++i) {
    std::filesystem::path path = base::fsPath(paths[i]);
    // Git may answer relative to the directory it ran in, which need not be this process's own, so
    // such a path is joined to dir.
    if (path.is_relative()) path = base::fsPath(dir) / path;
    std::error_code ec;
    // An error while testing counts as the file not being there, and the loop goes on.
    if (std::filesystem::exists(path, ec)) return kStateFiles[i].second;
  }
  return pendingOperation::none;
}

base::Error formatUnfinishedOperationError(pendingOperation op, const std::vector<std::string>& unmerged) {
  struct Steps {
    std::string_view name, finish, abort;
  };
  Steps steps;
  switch (op) {
    case pendingOperation::merge: steps = {"a merge", "git commit", "git merge --abort"}; break;
    case pendingOperation::cherryPick:
      steps = {"a cherry-pick", "git cherry-pick --continue", "git cherry-pick --abort"};
      break;
    case pendingOperation::revert: steps = {"a revert", "git revert --continue", "git revert --abort"}; break;
    case pendingOperation::none: break;
  }
  std::string files;
  for (const auto& f : unmerged) files += "  - " + precommit::DisplayPath(f) + "\n";
  // Conflicts can exist without an operation, for instance after git stash pop. There is nothing
  // to continue or abort then, so the advice is to run auto-commit again; in the other cases
  // finishing the operation makes the commit itself and only a push remains.
  if (op == pendingOperation::none)
    return base::Error{"unresolved conflicts in these files:\n" + files +
                       "\nResolve them and mark them resolved with git add <files>, then run velk git auto-commit "
                       "again"};
  if (unmerged.empty())
    return base::Error{fmt::format("{} is in progress: finish it with {} (or drop it with {}), then push with git push",
                                   steps.name, steps.finish, steps.abort)};
  return base::Error{
      fmt::format("{} is in progress with unresolved conflicts:\n{}\nResolve them and finish it: git "
                  "add <files> && {} (or drop it with {}), then push with git push",
                  steps.name, files, steps.finish, steps.abort)};
}

// Both questions are needed: a merge whose conflicts are all resolved still has its state file,
// and conflicts can remain with no state file at all. Only when neither is found may staging
// begin.
base::Result<void> refuseUnfinishedOperation(const std::string& dir) {
  auto op = operationInProgress(dir);
  if (!op) return base::fail(op.error());
  auto unmerged = listConflictFiles(dir);
  if (!unmerged) return base::fail(base::wrap(unmerged.error(), "could not list unmerged files"));
  if (*op == pendingOperation::none && unmerged->empty()) return base::ok();
  return base::fail(formatUnfinishedOperationError(*op, *unmerged));
}

// --no-rebase makes the pull merge even where the user's configuration asks for a rebase. A branch
// without an upstream has to name remote and ref, as a bare pull would not know what to merge.
base::Result<void> syncWithRemote(const std::string& dir, const upstream& up) {
  if (auto out = Run(dir, {"fetch", up.remote}); !out) return base::fail(base::wrap(out.error(), "git fetch failed"));
  std::vector<std::string> mergeArgs = {"pull", "--no-rebase"};
  if (!up.tracked) mergeArgs.insert(mergeArgs.end(), {up.remote, up.ref});
  auto merged = Run(dir, mergeArgs);
  if (merged) return base::ok();
  // The merge is left in progress for the user to resolve.
  if (auto conflicts = listConflictFiles(dir); conflicts && !conflicts->empty())
    return base::fail(formatMergeConflictError(*conflicts));
  // Reached when the pull failed without leaving conflicts, or when they could not be listed;
  // git's own error then says more than an empty list would.
  return base::fail(base::wrap(merged.error(), "git pull failed"));
}

base::Result<void> AutoCommit(const std::string& dir, const std::string& message,
                              const precommit::SopsRepairOps& repair, const output::Console& io) {
  auto start = workDir(dir);
  if (!start) return base::fail(start.error());
  // Later steps all use the root, so a run started in a subdirectory still takes in the whole
  // repository.
  auto root = repo::GitRoot(*start);
  if (!root) return base::fail(root.error());

  auto branch = currentBranch(*root);
  if (!branch) return base::fail(branch.error());
  if (*branch == "HEAD") return base::fail("detached HEAD: checkout a branch before auto-commit");
  io.info("Branch: {}", *branch);
  // Staging everything now would commit and push the conflict markers.
  if (auto r = refuseUnfinishedOperation(*root); !r) return r;

  // A clean tree ends the run successfully before any push, so commits already made but not pushed
  // stay local.
  auto clean = isWorkingTreeClean(*root);
  if (!clean) return base::fail(clean.error());
  if (*clean) {
    io.info("No changes to commit.");
    return base::ok();
  }

  io.info("Staging all changes...");
  if (auto out = Run(*root, {"add", "-A"}); !out) return base::fail(base::wrap(out.error(), "git add failed"));
  // The list is taken before the check and not refreshed after it; the default message names these
  // files.
  auto staged = listStagedFiles(*root);
  if (!staged) return base::fail(staged.error());
  // Possible although the tree was not clean: if a change was staged and then undone in the
  // working tree, git add leaves the index equal to HEAD.
  if (staged->empty()) {
    io.info("No changes to commit.");
    return base::ok();
  }

  auto ctx = repo::Detect(*root);
  if (!ctx) return base::fail(ctx.error());
  // The check can fail in two ways, as an error when it could not run through and as a nonzero
  // code when it refuses the content. Both stop before the commit.
  auto code = precommit::Check(*ctx, repair, io);
  if (!code) return base::fail(code.error());
  if (*code != 0) return base::fail("pre-commit check failed");

  // A message of only whitespace counts as none and gets the default.
  std::string msg(base::trimSpace(message));
  if (msg.empty()) msg = defaultCommitMessage(*staged, std::chrono::system_clock::now());
  if (auto r = createCommit(*root, msg); !r) return r;
  auto summary = latestCommitSummary(*root);
  if (!summary) return base::fail(summary.error());
  io.ok("Commit created: {} {}", summary->hash, summary->subject);

  // The commit exists by now, so an error from here on leaves it in the local branch.
  auto up = resolveUpstream(*root, *branch);
  if (!up) return base::fail(up.error());
  io.info("Pushing to {}...", up->display);
  // Whatever made this push fail, its error is dropped and the merge is tried, since a remote that
  // has moved ahead is the case a merge can cure. A lasting cause shows up again in the fetch or
  // in the second push.
  if (push(*root, *up)) {
    io.ok("Push successful");
    return base::ok();
  }
  io.warn("Push failed. Fetching and merging remote changes...");
  // After a conflict the repository has a merge in progress, so the next run is turned away by
  // refuseUnfinishedOperation until that merge is finished or dropped.
  if (auto r = syncWithRemote(*root, *up); !r) return r;
  io.info("Retrying push...");
  // There is no further round: if the remote moved again in the meantime, the error goes to the
  // caller and the merge stays in the local branch.
  if (auto r = push(*root, *up); !r) return base::fail(base::wrap(r.error(), "push failed after merge"));
  io.ok("Push successful after merge");
  return base::ok();
}

}  // namespace velk::git
