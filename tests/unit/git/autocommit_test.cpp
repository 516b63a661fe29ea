// Auto-commit against real repositories: a bare repository as the remote, a
// second clone that pushes first, real merges and conflicts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "executil/executil.h"
#include "git/autocommit.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "support/support.h"

namespace velk::git {
namespace {

using test::kDie;
using test::kInfo;
using test::kOK;
using test::kWarn;

using std::chrono::sys_days;
using namespace std::chrono_literals;

// None of these repositories stages a GitOps secrets file, so the repair is
// never asked for; an empty operation would end the test if it were.
const precommit::SopsRepairOps kNoRepair;

// A single file goes into the subject by name, with no body. The 59 seconds are dropped, not
// rounded: 14:05:59 prints as 14:05.
TEST(DefaultCommitMessage, OneFile) {
  auto t = sys_days{std::chrono::year{2025} / 3 / 7} + 14h + 5min + 59s;
  EXPECT_EQ(defaultCommitMessage({"src/app.ts"}, t), "chore: update src/app.ts (2025-03-07 14:05 UTC)");
}

// Several files give a fixed subject, a blank line and one bullet per file. The bullets keep the
// order of the input, so b.txt stays ahead of a.txt.
TEST(DefaultCommitMessage, SeveralFilesInGitsOrder) {
  auto t = sys_days{std::chrono::year{2024} / 12 / 31} + 23h + 59min;
  EXPECT_EQ(defaultCommitMessage({"b.txt", "a.txt", "gone.txt"}, t),
            "chore: auto-commit (2024-12-31 23:59 UTC)\n\n- b.txt\n- a.txt\n- gone.txt");
  // A bare day converts to the time point at its first instant, so the hour and minute must still
  // be printed, as 00:00.
  auto midnight = sys_days{std::chrono::year{2026} / 1 / 2};
  EXPECT_EQ(defaultCommitMessage({"x", "y"}, midnight), "chore: auto-commit (2026-01-02 00:00 UTC)\n\n- x\n- y");
}

// The message is trimmed, then split at its first blank line into at most two -m values. Git joins
// -m values with a blank line, so the commit ends up with the same subject and body.
TEST(CommitArgs, SubjectAndBody) {
  using V = std::vector<std::string>;
  EXPECT_EQ(commitArgs("fix: thing"), (V{"commit", "-m", "fix: thing"}));
  EXPECT_EQ(commitArgs("  fix: thing \n"), (V{"commit", "-m", "fix: thing"}));
  // The split happens once: the second blank line stays inside the body instead of starting a
  // third -m.
  EXPECT_EQ(commitArgs("fix: thing\n\nwhy it was wrong\n\nmore"),
            (V{"commit", "-m", "fix: thing", "-m", "why it was wrong\n\nmore"}));
  // Trimming removes the blank tail along with the separator, so no empty second -m is passed.
  EXPECT_EQ(commitArgs("fix: thing\n\n   \n"), (V{"commit", "-m", "fix: thing"}));
  // A single newline is no separator; both lines stay in one -m value.
  EXPECT_EQ(commitArgs("line one\nline two"), (V{"commit", "-m", "line one\nline two"}));
}

TEST(MergeConflictError, ListsEachFile) {
  EXPECT_EQ(formatMergeConflictError({"a.txt", "dir/b.txt"}).message,
            "merge conflicts detected; resolve these files manually:\n"
            "  - a.txt\n"
            "  - dir/b.txt\n"
            "\n"
            "After resolving conflicts, run: git add <files> && git commit");
}

#ifndef _WIN32

// Clones commits this as .halcyra/run-local.json. Without that file auto-commit stops after
// staging, as RepositoryWithoutDescriptionStopsAfterStaging shows, so the tests that reach a
// commit depend on it.
const std::string kRunLocal = R"({"version": 1, "projectId": "p", "repoId": "web", "category": "web",
  "techStack": "nextjs"})";

// What one run returned together with what it printed. The error says why a run stopped, the text
// shows how far it got.
struct Outcome {
  base::Result<void> result;
  std::string err;
};

// A working clone of a bare remote, with a run-local description committed.
struct Clones {
  // Must stay the first member: remote and work are initialised from it, and members are
  // initialised in the order of their declaration.
  test::TempDir dir;
  std::string remote = dir.sub("remote.git");
  std::string work = dir.sub("work");

  // With withRemote false the working clone has its initial commit but no origin and no upstream,
  // and nothing is created at the remote path.
  explicit Clones(bool withRemote = true) {
    test::gitInit(work);
    test::writeFile(work + "/.halcyra/run-local.json", kRunLocal);
    test::writeFile(work + "/shared.txt", "one\ntwo\nthree\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "initial"});
    if (!withRemote) return;
    // The bare repository's HEAD has to name main, or a later clone of it would find no branch to
    // check out.
    test::mustRun(remote, "git", {"init", "-q", "--bare", "-b", "main"});
    git({"remote", "add", "origin", remote});
    // -u records origin/main as the upstream, so a test starts with a tracked branch unless it
    // switches to another one.
    git({"push", "-q", "-u", "origin", "main"});
  }

  // The output comes back with git's trailing newline, which is why expected values here end in \n
  // and one test strips it before reuse.
  std::string git(const std::vector<std::string>& args) { return test::mustRun(work, "git", args); }
  std::string gitIn(const std::string& d, const std::vector<std::string>& args) {
    return test::mustRun(d, "git", args);
  }
  void write(const std::string& rel, const std::string& content) { test::writeFile(work + "/" + rel, content); }

  // Another developer's clone that pushes a change first.
  std::string otherClone() {
    // The path is fixed and git clone refuses a non-empty target, so this can be used once per
    // Clones object.
    std::string other = dir.path + "/other";
    test::mustRun(dir.path, "git", {"clone", "-q", remote, other});
    // The identity is set in this clone's own configuration, so its commits do not depend on the
    // settings of the machine.
    gitIn(other, {"config", "user.email", "other@example.invalid"});
    gitIn(other, {"config", "user.name", "Other Developer"});
    return other;
  }
  // The working clone is not told about this push. Its origin/main still names the old commit, so
  // its own next push is rejected as not a fast-forward.
  void pushFromOther(const std::string& rel, const std::string& content) {
    std::string other = otherClone();
    test::writeFile(other + "/" + rel, content);
    gitIn(other, {"add", "-A"});
    gitIn(other, {"commit", "-q", "-m", "other change"});
    gitIn(other, {"push", "-q"});
  }

  // Each call gets a fresh console, so the text of an earlier run never mixes with that of a later
  // one. An empty message asks for the default one.
  Outcome autoCommit(const std::string& message = "") {
    test::CapturedConsole io;
    auto r = AutoCommit(work, message, kNoRepair, io);
    return {r, io.err()};
  }
  std::string head() { return git({"rev-parse", "HEAD"}); }
  // Asks the bare repository itself, not the tracking branch in the working clone, so it shows
  // what really arrived.
  std::string remoteHead(const std::string& branch = "main") { return gitIn(remote, {"rev-parse", branch}); }
  // Names in the index that differ from HEAD, one per line; an empty string means nothing is
  // staged.
  std::string staged() { return git({"diff", "--cached", "--name-only"}); }
};

// The empty output shows that the branch is looked up before the first progress line, and the
// empty index that this happens before staging.
TEST(AutoCommit, DetachedHeadFailsBeforeAnythingElse) {
  Clones s;
  s.git({"checkout", "-q", "--detach"});
  s.write("new.txt", "x");
  auto o = s.autoCommit();
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message, "detached HEAD: checkout a branch before auto-commit");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(s.staged(), "");
}

// The clone is one commit ahead of its remote, yet a run with nothing to commit returns success
// without pushing that commit.
TEST(AutoCommit, CleanTreePushesNothing) {
  Clones s;
  s.write("local.txt", "ahead");
  s.git({"add", "-A"});
  s.git({"commit", "-q", "-m", "local only"});
  std::string before = s.remoteHead();
  auto o = s.autoCommit();
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  EXPECT_EQ(o.err, kInfo + "Branch: main\n" + kInfo + "No changes to commit.\n");
  EXPECT_EQ(s.remoteHead(), before);
}

// The plain successful path with its whole output: branch, staging, check, commit, push.
TEST(AutoCommit, OneFileGetsTheUpdateMessageAndIsPushed) {
  Clones s;
  s.write("shared.txt", "one\ntwo\nthree\nfour\n");
  auto o = s.autoCommit();
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  std::string subject = s.git({"log", "-1", "--format=%s"});
  // The time comes from the clock, so just its form can be checked. regex_match has to cover the
  // whole string, hence the newline at the end of the pattern.
  EXPECT_TRUE(std::regex_match(subject, std::regex(R"(chore: update shared\.txt \(\d{4}-\d\d-\d\d \d\d:\d\d UTC\)\n)")))
      << subject;
  std::string hash = s.git({"log", "-1", "--format=%h"});
  // Both values lose their trailing newline here, after the pattern has used it, because they are
  // put into the middle of an expected output line.
  hash.pop_back();
  subject.pop_back();
  EXPECT_EQ(o.err, kInfo + "Branch: main\n" + kInfo + "Staging all changes...\n" + kOK +
                       "Pre-commit check passed (1 staged file(s)).\n" + kOK + "Commit created: " + hash + " " +
                       subject + "\n" + kInfo + "Pushing to origin/main...\n" + kOK + "Push successful\n");
  EXPECT_EQ(s.remoteHead(), s.head());
}

TEST(AutoCommit, SeveralFilesGiveSubjectAndBodyUntrackedIncluded) {
  Clones s;
  s.write("shared.txt", "changed\n");
  s.write("untracked/new.txt", "new\n");  // untracked files count as changes
  auto o = s.autoCommit();
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  EXPECT_TRUE(std::regex_match(s.git({"log", "-1", "--format=%s"}),
                               std::regex(R"(chore: auto-commit \(\d{4}-\d\d-\d\d \d\d:\d\d UTC\)\n)")));
  // The new file is listed by its full path, not as the directory untracked/. The body ends in a
  // newline of its own and git log adds another, which makes two.
  EXPECT_EQ(s.git({"log", "-1", "--format=%b"}), "- shared.txt\n- untracked/new.txt\n\n");
  EXPECT_EQ(s.git({"status", "--porcelain"}), "");
}

// A given message is trimmed and split into subject and body. One made of whitespace alone counts
// as no message and gets the default.
TEST(AutoCommit, UserMessageWithBodyAndBlankMessage) {
  Clones s;
  s.write("a.txt", "a");
  auto o = s.autoCommit("  feat: add a\n\nBecause b needs it.\n  ");
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  EXPECT_EQ(s.git({"log", "-1", "--format=%s%n--%n%b"}), "feat: add a\n--\nBecause b needs it.\n\n");
  s.write("b.txt", "b");
  o = s.autoCommit(" \n\t ");
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  EXPECT_TRUE(s.git({"log", "-1", "--format=%s"}).starts_with("chore: update b.txt ("));
}

// A branch without an upstream goes to origin under its own name, and the push records the
// upstream. The slash in feature/x must survive, both in the printed target and in the remote's
// branch name.
TEST(AutoCommit, NoUpstreamPushesToOriginAndSetsIt) {
  Clones s;
  s.git({"checkout", "-q", "-b", "feature/x"});
  s.write("f.txt", "f");
  auto o = s.autoCommit("feat: f");
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  EXPECT_NE(o.err.find(kInfo + "Pushing to origin/feature/x...\n" + kOK + "Push successful\n"), std::string::npos)
      << o.err;
  EXPECT_EQ(s.remoteHead("feature/x"), s.head());
  EXPECT_EQ(s.git({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}), "origin/feature/x\n");
}

// An upstream name such as main has no remote to read from it. The push then goes to origin under
// the current branch's name, topic, and not to main.
TEST(AutoCommit, UpstreamWithoutSlashFallsBackToOrigin) {
  Clones s;
  s.git({"checkout", "-q", "-b", "topic"});
  // A local branch as upstream: git names it without any remote part.
  s.git({"branch", "-q", "--set-upstream-to=main"});
  // Guards the set-up: if git named this upstream with a slash, the rest would pass without
  // testing the fallback.
  ASSERT_EQ(s.git({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}), "main\n");
  s.write("t.txt", "t");
  auto o = s.autoCommit("feat: t");
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  EXPECT_NE(o.err.find("Pushing to origin/topic...\n"), std::string::npos) << o.err;
  EXPECT_EQ(s.remoteHead("topic"), s.head());
}

// The remote is resolved after committing, so this error leaves a new commit behind: HEAD has
// moved although the command failed.
TEST(AutoCommit, NoOriginFailsAfterTheCommit) {
  Clones s(false);
  std::string before = s.head();
  s.write("a.txt", "a");
  auto o = s.autoCommit("feat: a");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message, "no upstream configured and remote \"origin\" not found");
  EXPECT_NE(s.head(), before);
  EXPECT_NE(o.err.find(kOK + "Commit created: "), std::string::npos) << o.err;
}

// The other clone's push makes the first push fail. The run then fetches, merges and pushes again;
// the two sides touch different files, so the merge needs no help.
TEST(AutoCommit, RejectedPushMergesAndRetries) {
  Clones s;
  s.pushFromOther("theirs.txt", "theirs");
  s.write("mine.txt", "mine");
  auto o = s.autoCommit("feat: mine");
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  // Just the end is compared, since the earlier output holds a commit hash that changes from run
  // to run.
  EXPECT_TRUE(o.err.ends_with(kInfo + "Pushing to origin/main...\n" + kWarn +
                              "Push failed. Fetching and merging remote changes...\n" + kInfo + "Retrying push...\n" +
                              kOK + "Push successful after merge\n"))
      << o.err;
  EXPECT_EQ(s.remoteHead(), s.head());
  EXPECT_EQ(test::readFile(s.work + "/theirs.txt"), "theirs");
  // A merge, never a rebase: the pushed head has two parents.
  EXPECT_EQ(s.git({"rev-list", "--parents", "-n", "1", "HEAD"}).size(), 3 * 41u);
}

TEST(AutoCommit, ConflictingMergeListsFilesAndStaysInProgress) {
  Clones s;
  s.pushFromOther("shared.txt", "one\nTHEIRS\nthree\n");
  s.write("shared.txt", "one\nMINE\nthree\n");
  s.write("other.txt", "no conflict here");
  std::string remoteBefore = s.remoteHead();
  auto o = s.autoCommit("feat: mine");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message,
            "merge conflicts detected; resolve these files manually:\n"
            "  - shared.txt\n"
            "\n"
            "After resolving conflicts, run: git add <files> && git commit");
  // MERGE_HEAD exists while a merge is unfinished: the run leaves it for the user to resolve and
  // does not abort it.
  EXPECT_TRUE(std::filesystem::exists(s.work + "/.git/MERGE_HEAD"));
  EXPECT_EQ(s.remoteHead(), remoteBefore);
  EXPECT_EQ(o.err.find("Retrying push"), std::string::npos);
}

// Fetch and merge succeed here, since the remote has nothing new, so the run reaches its second
// push. When that fails too it gives up, with git's exit status and the hook's own text in the
// error.
TEST(AutoCommit, SecondRejectionEndsTheCommand) {
  Clones s;
  // The remote refuses every push.
  test::writeFile(s.remote + "/hooks/pre-receive", "#!/bin/sh\necho 'pushes are frozen' >&2\nexit 1\n");
  // The hook can be set up just now: the constructor has already pushed the initial commit, which
  // an active hook would have refused.
  test::mustRun(s.remote, "chmod", {"+x", "hooks/pre-receive"});
  s.write("a.txt", "a");
  auto o = s.autoCommit("feat: a");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_TRUE(o.result.error().message.starts_with("push failed after merge: exit status 1: "))
      << o.result.error().message;
  EXPECT_NE(o.result.error().message.find("pushes are frozen"), std::string::npos);
  EXPECT_NE(o.err.find("Retrying push...\n"), std::string::npos);
}

// With the remote moved away the push fails first and then the fetch. The error reported is that
// of the fetch, the step that ended the run.
TEST(AutoCommit, FetchFailure) {
  Clones s;
  std::filesystem::rename(s.remote, s.dir.path + "/moved.git");
  s.write("a.txt", "a");
  auto o = s.autoCommit("feat: a");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_TRUE(o.result.error().message.starts_with("git fetch failed: exit status 128: ")) << o.result.error().message;
}

// The check runs on the staged files, after staging and before the commit. When it fails HEAD
// stays put, and the index is not rolled back: ok.txt remains staged beside the refused file.
TEST(AutoCommit, FailingCheckStopsWithChangesStaged) {
  Clones s;
  std::string before = s.head();
  s.write(".gitlab-ci.yml", "stages: []\n");
  s.write("ok.txt", "fine");
  auto o = s.autoCommit("feat: ci");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message, "pre-commit check failed");
  EXPECT_TRUE(o.err.ends_with(kDie + "The following files must not be edited:\n  - .gitlab-ci.yml\n")) << o.err;
  EXPECT_EQ(s.head(), before);
  EXPECT_EQ(s.staged(), ".gitlab-ci.yml\nok.txt\n");
}

TEST(AutoCommit, RepositoryWithoutDescriptionStopsAfterStaging) {
  Clones s(false);
  // The description is removed from the index, from disk and by a commit, so that the tree is
  // clean again and a.txt is the one change the run can stage.
  s.git({"rm", "-q", "--cached", ".halcyra/run-local.json"});
  std::filesystem::remove_all(s.work + "/.halcyra");
  s.git({"commit", "-q", "-m", "drop description"});
  std::string before = s.head();
  s.write("a.txt", "a");
  auto o = s.autoCommit("feat: a");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message,
            "missing .halcyra/run-local.json \u2014 re-deploy the Halcyra project or run terraform apply");
  EXPECT_EQ(s.head(), before);
  EXPECT_EQ(s.staged(), "a.txt\n");
}

// Calls AutoCommit directly because the helper passes the top level. Staging from deep/dir must
// still pick up top.txt, which lies outside that directory.
TEST(AutoCommit, RunsFromASubdirectoryAtTheTopLevel) {
  Clones s;
  s.write("deep/dir/file.txt", "x");
  s.write("top.txt", "y");
  test::CapturedConsole io;
  auto r = AutoCommit(s.work + "/deep/dir", "feat: both", kNoRepair, io);
  std::string err = io.err();
  ASSERT_TRUE(r.has_value()) << r.error().message << err;
  EXPECT_EQ(s.git({"show", "--name-only", "--format=", "HEAD"}), "deep/dir/file.txt\ntop.txt\n");
}

// git run for set-up steps that are meant to stop with a conflict.
int gitMayFail(const std::string& dir, const std::vector<std::string>& args) {
  executil::Options o;
  o.dir = dir;
  // With no input connected, git cannot stop the test by waiting for an answer.
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::capture;
  auto r = executil::Run("git", args, o);
  // A result without a value means git did not run. A non-zero exit is a normal result here;
  // callers check it through the returned status.
  EXPECT_TRUE(r.has_value());
  return r ? r->status : -1;
}

// shared.txt changed on a side branch and, differently, on main.
void divergeSharedFile(Clones& s) {
  // The side branch is committed first and starts from the same commit as main's change, so both
  // alter line two of one base. Ends with main checked out and its new commit not pushed.
  s.git({"checkout", "-q", "-b", "side"});
  s.write("shared.txt", "one\nSIDE\nthree\n");
  s.git({"commit", "-q", "-am", "side change"});
  s.git({"checkout", "-q", "main"});
  s.write("shared.txt", "one\nMAIN\nthree\n");
  s.git({"commit", "-q", "-am", "main change"});
}

// One way to leave a repository half-finished. setup is a plain function pointer, so the lambdas
// in the table cannot capture anything.
struct UnfinishedCase {
  std::string name;
  void (*setup)(Clones&);
  std::string message;
};

// Shared by the merge case and the linked worktree, which must give the same advice.
const std::string kMergeWithConflicts =
    "a merge is in progress with unresolved conflicts:\n"
    "  - shared.txt\n"
    "\n"
    "Resolve them and finish it: git add <files> && git commit (or drop it with git merge --abort), then push "
    "with git push";

// Each case builds its state in new clones, then compares index, HEAD and remote before and after
// the refused run.
TEST(AutoCommit, RefusesWhileAnOperationWaitsForTheUser) {
  const std::vector<UnfinishedCase> cases = {
      {"merge",
       [](Clones& s) {
         divergeSharedFile(s);
         EXPECT_NE(gitMayFail(s.work, {"merge", "side"}), 0);
       },
       kMergeWithConflicts},
      {"merge resolved but not committed",
       [](Clones& s) {
         divergeSharedFile(s);
         EXPECT_NE(gitMayFail(s.work, {"merge", "side"}), 0);
         s.write("shared.txt", "one\nBOTH\nthree\n");
         // Adding the file clears its conflict entries, but the merge stays open until it is
         // committed. The message therefore lists no files and asks for git commit alone.
         s.git({"add", "shared.txt"});
       },
       "a merge is in progress: finish it with git commit (or drop it with git merge --abort), then push with git "
       "push"},
      {"cherry-pick",
       [](Clones& s) {
         divergeSharedFile(s);
         EXPECT_NE(gitMayFail(s.work, {"cherry-pick", "side"}), 0);
       },
       "a cherry-pick is in progress with unresolved conflicts:\n"
       "  - shared.txt\n"
       "\n"
       "Resolve them and finish it: git add <files> && git cherry-pick --continue (or drop it with git cherry-pick "
       "--abort), then push with git push"},
      {"revert",
       [](Clones& s) {
         s.write("shared.txt", "one\nFIRST\nthree\n");
         s.git({"commit", "-q", "-am", "first"});
         s.write("shared.txt", "one\nSECOND\nthree\n");
         s.git({"commit", "-q", "-am", "second"});
         // Undoing "first" means turning FIRST back into two, but the line now reads SECOND, so
         // the revert conflicts. --no-edit keeps git from opening an editor.
         EXPECT_NE(gitMayFail(s.work, {"revert", "--no-edit", "HEAD~1"}), 0);
       },
       "a revert is in progress with unresolved conflicts:\n"
       "  - shared.txt\n"
       "\n"
       "Resolve them and finish it: git add <files> && git revert --continue (or drop it with git revert --abort), "
       "then push with git push"},
      {"conflicts of a stash",
       [](Clones& s) {
         s.write("shared.txt", "one\nSTASHED\nthree\n");
         s.git({"stash", "-q"});
         s.write("shared.txt", "one\nCOMMITTED\nthree\n");
         s.git({"commit", "-q", "-am", "committed"});
         // A failed pop leaves conflict entries in the index but no operation to continue or
         // abort, so the advice is just to resolve, add and run again.
         EXPECT_NE(gitMayFail(s.work, {"stash", "pop", "-q"}), 0);
       },
       "unresolved conflicts in these files:\n"
       "  - shared.txt\n"
       "\n"
       "Resolve them and mark them resolved with git add <files>, then run velk git auto-commit again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clones s;
    c.setup(s);
    // Gives the run something it could stage, so that an unchanged index means something.
    s.write("untracked.txt", "not staged by a refused run");
    std::string head = s.head();
    std::string remote = s.remoteHead();
    // Lists mode, hash and stage number of the entries. A conflicted file has entries at stages 1
    // to 3 that git add would replace with one at stage 0, so a stray add shows up as a
    // difference.
    std::string index = s.git({"ls-files", "--stage"});
    auto o = s.autoCommit("feat: mine");
    ASSERT_FALSE(o.result.has_value());
    EXPECT_EQ(o.result.error().message, c.message);
    EXPECT_EQ(o.err, kInfo + "Branch: main\n");
    // Nothing staged, committed or pushed.
    EXPECT_EQ(s.git({"ls-files", "--stage"}), index);
    EXPECT_EQ(s.head(), head);
    EXPECT_EQ(s.remoteHead(), remote);
  }
}

// In a linked worktree .git is a file, not a directory, so a lookup of .git/MERGE_HEAD below the
// worktree would miss the merge.
TEST(AutoCommit, RefusesTheConflictedMergeOfALinkedWorktree) {
  Clones s;
  divergeSharedFile(s);
  // The worktree's MERGE_HEAD lives in the main repository's git directory.
  std::string linked = s.dir.path + "/linked";
  // Needs a branch of its own, because main is already checked out in the first worktree. It
  // starts from the diverged main, so merging side conflicts.
  s.git({"worktree", "add", "-q", "-b", "feature", linked, "main"});
  EXPECT_NE(gitMayFail(linked, {"merge", "side"}), 0);
  std::string head = s.gitIn(linked, {"rev-parse", "HEAD"});
  test::CapturedConsole io;
  auto r = AutoCommit(linked, "feat: mine", kNoRepair, io);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, kMergeWithConflicts);
  EXPECT_EQ(s.gitIn(linked, {"rev-parse", "HEAD"}), head);
}

TEST(AutoCommit, NamesArePassedOnAsTheyAre) {
  Clones s;
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the b of "bersicht" would become part of \xBC.
  s.write(
      "\xC3\xBC"
      "bersicht.txt",
      "x");  // git would print "\303\274bersicht.txt"
  // The name holds a real tab followed by "here.txt".
  s.write("tab\there.txt", "y");
  auto o = s.autoCommit();
  ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
  // The quoted name comes first because git orders paths by byte value, and t (0x74) is below
  // 0xC3.
  std::string body = s.git({"log", "-1", "--format=%b"});
  // A control character is shown quoted; other characters as they are.
  EXPECT_EQ(body,
            "- \"tab\\there.txt\"\n- \xC3\xBC"
            "bersicht.txt\n\n")
      << body;
}

// The conflict list must carry the raw UTF-8 bytes as well, not git's octal escapes.
TEST(AutoCommit, ConflictListNamesFilesAsTheyAre) {
  Clones s;
  const std::string name =
      "\xC3\xBC"
      "bersicht.txt";
  s.write(name, "one\n");
  s.git({"add", "-A"});
  s.git({"commit", "-q", "-m", "add"});
  // Pushed before the other clone is made, so both sides edit a file they share.
  s.git({"push", "-q"});
  s.pushFromOther(name, "theirs\n");
  s.write(name, "mine\n");
  auto o = s.autoCommit("feat: mine");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().message,
            "merge conflicts detected; resolve these files manually:\n"
            "  - " +
                name +
                "\n"
                "\n"
                "After resolving conflicts, run: git add <files> && git commit");
}

// What follows the prefix is left open, so the test does not depend on the rest of the text.
TEST(AutoCommit, NotARepository) {
  test::TempDir dir;
  test::CapturedConsole io;
  auto r = AutoCommit(dir.path, "", kNoRepair, io);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("not inside a git repository: ")) << r.error().message;
}

#endif  // _WIN32

}  // namespace
}  // namespace velk::git
