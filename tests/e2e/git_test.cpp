// The git commands as a user meets them: the built binary in real
// repositories, the installed hook run by a real `git commit`.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "executil/executil.h"
#include "support/console_lines.h"
#include "support/support.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;

// The installed file must match this byte for byte. exec replaces the shell with velk, so the
// status of the check becomes the status of the hook, and git stops the commit when that is not
// zero.
const std::string kHook =
    "#!/bin/sh\n"
    "set -e\n"
    "if ! command -v velk >/dev/null 2>&1; then\n"
    "  echo \"velk CLI is not installed.\" >&2\n"
    "  exit 1\n"
    "fi\n"
    "exec velk git pre-commit check\n";

// A repository with its run-local description on disk (not committed), a
// home directory, and a folder holding `velk` for the hook's search path.
struct HookRepo {
  // dir has to stay the first member: the initializers of root, home and bin call it, and members
  // are initialized in the order they are declared.
  TempDir dir;
  std::string root = dir.sub("web");
  std::string home = dir.sub("home");
  std::string bin = dir.sub("bin");

  HookRepo() {
    gitInit(root);
    writeFile(root + "/.halcyra/run-local.json",
              R"({"version": 1, "projectId": "p", "repoId": "web", "category": "web", "techStack": "nextjs"})");
    writeFile(root + "/README.md", "hello\n");
    mustRun(root, "git", {"add", "README.md"});
    // This first commit gives the repository a HEAD, which head() needs and which the tests
    // compare before and after a commit.
    mustRun(root, "git", {"commit", "-q", "-m", "initial"});
    // Only the hook looks velk up through this link. A test decides by the path it gives commit()
    // whether the hook can find it.
    fs::create_symlink(velkBinary(), bin + "/velk");
  }

  Run velk(const std::vector<std::string>& args) {
    VelkEnv opts;
    opts.cwd = root;
    opts.home = home;
    return runVelk(args, opts);
  }

  // `git commit` as the developer runs it, with the given search path.
  Run commit(const std::string& path) {
    VelkEnv opts;
    opts.home = home;
    executil::Options o;
    o.dir = root;
    // The hook inherits this environment through git, so the velk it starts uses the test's home
    // directory.
    o.extraEnv = velkEnvironment(opts, home);
    o.extraEnv.push_back("PATH=" + path);
    o.in = executil::Stdin::null;
    o.out = executil::Stream::capture;
    o.err = executil::Stream::capture;
    // With -q git leaves out its own summary, so the captured error output can be compared exactly
    // with what the hook printed.
    auto r = executil::Run("git", {"commit", "-q", "-m", "change"}, o);
    Run run;
    // An empty result means that git could not be run at all. A commit refused by the hook still
    // has a result, with a non-zero status.
    if (!r) {
      ADD_FAILURE() << r.error().message;
      return run;
    }
    run.out = r->out;
    run.err = r->err;
    run.status = r->status;
    return run;
  }

  // The text keeps git's trailing newline, which does no harm as long as results are only compared
  // with each other.
  std::string head() { return mustRun(root, "git", {"rev-parse", "HEAD"}); }
};

// The directories of the programs a hook needs besides velk.
std::string systemPath() {
  std::string path;
  for (const char* program : {"git", "sh"}) {
    auto found = executil::LookPath(program);
    EXPECT_TRUE(found.has_value()) << program;
    if (!found) continue;
    // A directory may appear twice: with git and sh both in /usr/bin the result is
    // "/usr/bin:/usr/bin", which searches the same as one entry.
    if (!path.empty()) path += ":";
    path += fs::path(*found).parent_path().string();
  }
  return path;
}

// Walks the entries from colon to colon. For "/a:/bc" the first colon is at 2, so "/a" is tried,
// start becomes 3, and the rest "/bc" is the last entry. An empty entry means the current
// directory, and a file counts even if it is not executable.
bool onPath(const std::string& program, const std::string& path) {
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    // Without a further colon the length is npos, and substr then takes everything up to the end.
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (fs::exists(fs::path(dir) / program)) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

TEST(GitHooks, InstallWritesHookAndPointsTheRepositoryAtIt) {
  HookRepo r;
  auto run = r.velk({"git", "hooks", "install"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kOK + "Pre-commit hook installed for " + r.root + "\n");
  // The hook lives in the user's configuration directory and not in the repository, which only
  // refers to it through core.hooksPath.
  std::string hooksDir = r.home + "/.config/halcyra/git-hooks";
  EXPECT_EQ(readFile(hooksDir + "/pre-commit"), kHook);
  EXPECT_EQ(mustRun(r.root, "git", {"config", "--local", "--get", "core.hooksPath"}), hooksDir + "\n");
  // A second installation rewrites the file.
  writeFile(hooksDir + "/pre-commit", "#!/bin/sh\nexit 0\n");
  // Taking away the execute bit as well makes the second installation prove that it restores the
  // mode along with the content.
  fs::permissions(hooksDir + "/pre-commit", fs::perms::owner_read | fs::perms::owner_write);
  run = r.velk({"git", "hooks", "install"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(hooksDir + "/pre-commit"), kHook);
  EXPECT_EQ(fs::status(hooksDir + "/pre-commit").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
}

// The warning names the hooks in alphabetical order, not in the order they are created here. The
// file "h" is executable too but is not the name of a git hook, so it must not be listed.
TEST(GitHooks, InstallOverAnotherHooksPathNamesTheHooksThatStopRunning) {
  HookRepo r;
  mustRun(r.root, "git", {"config", "core.hooksPath", ".husky"});
  for (const char* hook : {"pre-commit", "commit-msg", "h"}) {
    writeFile(r.root + "/.husky/" + hook, "#!/bin/sh\nexit 0\n");
    fs::permissions(r.root + "/.husky/" + hook, static_cast<fs::perms>(0755));
  }
  auto run = r.velk({"git", "hooks", "install"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kWarn + "core.hooksPath pointed at .husky; these hooks stop running: commit-msg, pre-commit\n" +
                         kOK + "Pre-commit hook installed for " + r.root + "\n");
  // Read without --local, this is the value git really uses, so .husky is no longer in effect.
  EXPECT_EQ(mustRun(r.root, "git", {"config", "--get", "core.hooksPath"}), r.home + "/.config/halcyra/git-hooks\n");
  // Installed again, nothing more stops running.
  run = r.velk({"git", "hooks", "install"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kOK + "Pre-commit hook installed for " + r.root + "\n");
}

TEST(GitHooks, InstalledHookGuardsRealCommits) {
  HookRepo r;
  ASSERT_EQ(r.velk({"git", "hooks", "install"}).status, 0);
  std::string path = r.bin + ":" + systemPath();

  // The description is one of the protected files. The constructor leaves it untracked, and only
  // staging it gives the hook a reason to refuse.
  mustRun(r.root, "git", {"add", ".halcyra/run-local.json"});
  std::string before = r.head();
  auto blocked = r.commit(path);
  EXPECT_NE(blocked.status, 0);
  EXPECT_EQ(blocked.err, kDie + "The following files must not be edited:\n  - .halcyra/run-local.json\n");
  // An unchanged HEAD proves that no commit was made, which the exit status alone would not show.
  EXPECT_EQ(r.head(), before);

  // reset takes the file out of the index but leaves it on disk, so the next commit holds
  // README.md alone and the count below is 1.
  mustRun(r.root, "git", {"reset", "-q", "--", ".halcyra/run-local.json"});
  writeFile(r.root + "/README.md", "hello again\n");
  mustRun(r.root, "git", {"add", "README.md"});
  auto passed = r.commit(path);
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
  EXPECT_NE(r.head(), before);
}

// git stages a file turned into a symlink as a type change, not a modification.
TEST(GitHooks, InstalledHookBlocksAProtectedFileTurnedIntoASymlink) {
  HookRepo r;
  // With core.symlinks off git would not record the link as a link, so the setting is made
  // explicit here.
  mustRun(r.root, "git", {"config", "core.symlinks", "true"});
  writeFile(r.root + "/.gitlab-ci.yml", "stages: []\n");
  writeFile(r.root + "/ci/pipeline.yml", "stages: [deploy]\n");
  mustRun(r.root, "git", {"add", ".gitlab-ci.yml", "ci/pipeline.yml"});
  mustRun(r.root, "git", {"commit", "-q", "-m", "ci"});
  // The hook is installed only after the protected file has been committed, so it cannot get in
  // the way of that setup.
  ASSERT_EQ(r.velk({"git", "hooks", "install"}).status, 0);

  fs::remove(r.root + "/.gitlab-ci.yml");
  // The target is relative to the directory of the link, here the repository root.
  fs::create_symlink("ci/pipeline.yml", r.root + "/.gitlab-ci.yml");
  mustRun(r.root, "git", {"add", ".gitlab-ci.yml"});
  // This makes sure the case is the intended one: if git reported M or D here, the rest would not
  // test a type change.
  ASSERT_EQ(mustRun(r.root, "git", {"diff", "--cached", "--name-status"}), "T\t.gitlab-ci.yml\n");
  std::string before = r.head();
  auto run = r.commit(r.bin + ":" + systemPath());
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, kDie + "The following files must not be edited:\n  - .gitlab-ci.yml\n");
  EXPECT_EQ(r.head(), before);
}

TEST(GitHooks, HookWithoutVelkOnThePath) {
  HookRepo r;
  ASSERT_EQ(r.velk({"git", "hooks", "install"}).status, 0);
  std::string path = systemPath();
  // If velk lay in the same directory as git or sh, the hook would find it and the case would show
  // nothing, so the test stops here.
  ASSERT_FALSE(onPath("velk", path)) << "velk must not be on " << path;

  writeFile(r.root + "/README.md", "changed\n");
  mustRun(r.root, "git", {"add", "README.md"});
  std::string before = r.head();
  auto run = r.commit(path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "velk CLI is not installed.\n");
  EXPECT_EQ(r.head(), before);

  // The hook on its own ends with status 1.
  executil::Options o;
  o.dir = r.root;
  o.extraEnv = {"PATH=" + path};
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::capture;
  // Running the file directly shows the hook's own status, since the status seen above was that of
  // git commit. It also needs the file to be executable.
  auto hook = executil::Run(r.home + "/.config/halcyra/git-hooks/pre-commit", {}, o);
  ASSERT_TRUE(hook.has_value()) << hook.error().message;
  EXPECT_EQ(hook->status, 1);
  EXPECT_EQ(hook->err, "velk CLI is not installed.\n");
}

TEST(GitPreCommitCheck, ExitCodesAndReports) {
  HookRepo r;
  // The untracked description is on disk during this run and is not reported: the check looks at
  // what is staged.
  auto pass = r.velk({"git", "pre-commit", "check"});
  EXPECT_EQ(pass.status, 0);
  EXPECT_EQ(pass.err, kOK + "No staged changes.\n");

  writeFile(r.root + "/env/prod.generated.env", "A=1\n");
  mustRun(r.root, "git", {"add", "env"});
  auto blocked = r.velk({"git", "pre-commit", "check"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.err, kDie + "The following files must not be edited:\n  - env/prod.generated.env\n");
}

TEST(GitPreCommitCheck, NamesGitWouldQuoteAreStillProtected) {
  HookRepo r;
  // The literal is split because a hex escape takes in every hex digit that follows: the "b" of
  // "bersicht" would otherwise become part of \xBC.
  const std::string name =
      ".halcyra/\xC3\xBC"
      "bersicht.json";  // git prints "\303\274bersicht.json"
  writeFile(r.root + "/" + name, "{}");
  writeFile(r.root + "/env/new\nline.generated.env", "A=1\n");
  mustRun(r.root, "git", {"add", "--", name, "env"});
  auto run = r.velk({"git", "pre-commit", "check"});
  EXPECT_EQ(run.status, 1);
  // The umlaut is printed as it is, while the name with a newline is quoted and escaped, so each
  // file stays on one line of the list.
  EXPECT_EQ(run.err,
            kDie + "The following files must not be edited:\n  - " + name + "\n  - \"env/new\\nline.generated.env\"\n");
}

TEST(GitPreCommitCheck, EncryptedCustomYAMLNeedsALogin) {
  TempDir dir;
  std::string root = dir.sub("gitops-configuration");  // known by its name, no description needed
  gitInit(root);
  // Both marks of an encrypted file are present, ENC[...] values and a sops block. The test never
  // logs in, so the check has to refuse.
  writeFile(root + "/configurations/dev/custom.yaml", "token: ENC[AES256_GCM,data:x]\nsops:\n  mac: ENC[y]\n");
  mustRun(root, "git", {"add", "-A"});
  VelkEnv opts;
  opts.cwd = root;
  auto run = runVelk({"git", "pre-commit", "check"}, opts);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kDie +
                         "Staged custom.yaml is SOPS-encrypted and requires OpenBao access.\n"
                         "Run: velk secrets login\n"
                         "  - configurations/dev/custom.yaml\n");
}

TEST(GitPreCommitCheck, OutsideARepositoryEndsWithStatusTwo) {
  TempDir dir;
  VelkEnv opts;
  opts.cwd = dir.path;
  auto run = runVelk({"git", "pre-commit", "check"}, opts);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with(kDie + "not inside a git repository: ")) << run.err;
  run = runVelk({"git", "hooks", "install"}, opts);
  EXPECT_EQ(run.status, 2);
}

TEST(GitAutoCommit, CommitsAndPushes) {
  HookRepo r;
  std::string remote = r.dir.sub("remote.git");
  mustRun(remote, "git", {"init", "-q", "--bare", "-b", "main"});
  mustRun(r.root, "git", {"remote", "add", "origin", remote});
  // Auto-commit stages everything it finds. Ignoring .halcyra/ keeps the protected description
  // out, so .gitignore is the one staged file and the check passes.
  writeFile(r.root + "/.gitignore", ".halcyra/\n");
  auto run = r.velk({"git", "auto-commit", "-m", "feat: ignore description"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string hash = mustRun(r.root, "git", {"log", "-1", "--format=%h"});
  // git log ends its output with a newline, which has to go before the hash is placed inside the
  // expected line.
  hash.pop_back();
  EXPECT_EQ(run.err, kInfo + "Branch: main\n" + kInfo + "Staging all changes...\n" + kOK +
                         "Pre-commit check passed (1 staged file(s)).\n" + kOK + "Commit created: " + hash +
                         " feat: ignore description\n" + kInfo + "Pushing to origin/main...\n" + kOK +
                         "Push successful\n");
  // Equal hashes show that the push really reached the remote, beyond the success message.
  EXPECT_EQ(mustRun(remote, "git", {"rev-parse", "main"}), mustRun(r.root, "git", {"rev-parse", "HEAD"}));
}

// The merge auto-commit leaves behind on a conflict is never committed by the
// next run: the conflict markers would reach the remote.
TEST(GitAutoCommit, RefusesTheConflictedMergeItLeftBehind) {
  HookRepo r;
  std::string remote = r.dir.sub("remote.git");
  mustRun(remote, "git", {"init", "-q", "--bare", "-b", "main"});
  mustRun(r.root, "git", {"remote", "add", "origin", remote});
  writeFile(r.root + "/.gitignore", ".halcyra/\n");
  mustRun(r.root, "git", {"add", ".gitignore"});
  mustRun(r.root, "git", {"commit", "-q", "-m", "ignore the description"});
  // Pushing before the clone gives both sides a common base, so their later edits of README.md
  // diverge from the same commit.
  mustRun(r.root, "git", {"push", "-q", "-u", "origin", "main"});

  std::string other = r.dir.path + "/other";
  mustRun(r.dir.path, "git", {"clone", "-q", remote, other});
  // A new clone does not take over the identity set in the first repository, and git needs one to
  // commit.
  mustRun(other, "git", {"config", "user.email", "other@example.invalid"});
  mustRun(other, "git", {"config", "user.name", "Other Developer"});
  writeFile(other + "/README.md", "theirs\n");
  mustRun(other, "git", {"commit", "-q", "-am", "their change"});
  mustRun(other, "git", {"push", "-q", "origin", "main"});
  std::string remoteHead = mustRun(remote, "git", {"rev-parse", "main"});

  // Both sides now replace the same single line of README.md, "hello", with different text, which
  // git cannot merge by itself.
  writeFile(r.root + "/README.md", "mine\n");
  auto first = r.velk({"git", "auto-commit", "-m", "feat: mine"});
  EXPECT_EQ(first.status, 1);
  EXPECT_TRUE(first.err.ends_with(kDie + "merge conflicts detected; resolve these files manually:\n  - README.md\n\n"
                                         "After resolving conflicts, run: git add <files> && git commit\n"))
      << first.err;
  // Taken after the first run, so the comparison below covers only what the second run does.
  std::string head = r.head();

  auto second = r.velk({"git", "auto-commit", "-m", "feat: again"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, kInfo + "Branch: main\n" + kDie +
                            "a merge is in progress with unresolved conflicts:\n  - README.md\n\n"
                            "Resolve them and finish it: git add <files> && git commit (or drop it with git merge "
                            "--abort), then push with git push\n");
  EXPECT_EQ(r.head(), head);
  EXPECT_EQ(mustRun(remote, "git", {"rev-parse", "main"}), remoteHead);
  // ls-files -u lists unmerged entries. Staging all changes would have marked the conflict as
  // resolved and emptied this list.
  EXPECT_NE(mustRun(r.root, "git", {"ls-files", "-u"}), "");
}

TEST(GitAutoCommit, ErrorsEndWithStatusOne) {
  HookRepo r;
  // On a detached HEAD there is no branch to push. The exact error text below shows that velk
  // stops before it prints a "Branch:" line or stages anything.
  mustRun(r.root, "git", {"checkout", "-q", "--detach"});
  auto run = r.velk({"git", "auto-commit"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kDie + "detached HEAD: checkout a branch before auto-commit\n");
}

}  // namespace
}  // namespace velk::test

#endif  // _WIN32
