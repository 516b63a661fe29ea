// The pre-commit check against real git repositories: what is staged decides
// the verdict, lock files are looked for on disk, and staged encrypted
// custom.yaml files go through the repair steps in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "precommit/validate.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "support/support.h"

namespace velk::precommit {
namespace {

using test::kDie;
using test::kOK;
using test::kWarn;

// Sets just the three fields these tests vary. With globs left empty the built-in list applies,
// chosen by category and tech stack; a non-empty list takes its place.
config::RunLocal runLocal(const std::string& category, const std::string& techStack,
                          std::vector<std::string> globs = {}) {
  config::RunLocal cfg;
  cfg.Category = category;
  cfg.TechStack = techStack;
  cfg.Precommit.ProtectedGlobs = std::move(globs);
  return cfg;
}

TEST(ProtectedGlobs, OwnListReplacesEveryDefault) {
  // Category and stack are the pair that would bring in the Firebase globs, yet none of them
  // appear: the configured list wins over both. The generated.yaml glob is still appended after
  // it, so a repository cannot drop that one through its own list.
  EXPECT_EQ(protectedGlobs(runLocal("apps", "flutter", {"secret/**", "*.key"})),
            (std::vector<std::string>{"secret/**", "*.key", "gitops-configuration/configurations/*/generated.yaml"}));
}

TEST(ProtectedGlobs, ByCategoryAndStack) {
  const std::vector<std::string> base = {
      ".gitlab-ci.yml",           ".halcyra/**",           "env/*.generated.env",   "env/local.generated.env",
      "env/shared.generated.env", "env/dev.generated.env", "env/prod.generated.env"};
  const std::string generated = "gitops-configuration/configurations/*/generated.yaml";
  // The vectors are compared whole, so the order counts: the shared base first, then the Firebase
  // entries, and the generated.yaml glob at the end of both variants.
  auto withFirebase = base;
  withFirebase.insert(withFirebase.end(),
                      {"GoogleService-Info.plist", "google-services.json", "assets/firebase/**", generated});
  auto plain = base;
  plain.push_back(generated);

  // GitOps repositories get a shorter list: .sops.yaml is added and the env globs are absent.
  EXPECT_EQ(protectedGlobs(runLocal("gitops", "gitops")),
            (std::vector<std::string>{".gitlab-ci.yml", ".halcyra/**", ".sops.yaml", generated}));
  EXPECT_EQ(protectedGlobs(runLocal("apps", "flutter")), withFirebase);
  EXPECT_EQ(protectedGlobs(runLocal("apps", "react-native-expo")), withFirebase);
  EXPECT_EQ(protectedGlobs(runLocal("apps", "nextjs")), plain);
  // The stack alone is not enough. Flutter brings the Firebase globs under the category apps, but
  // under web it yields the plain list.
  EXPECT_EQ(protectedGlobs(runLocal("web", "flutter")), plain);
  EXPECT_EQ(protectedGlobs(runLocal("Apps", "flutter")), plain);  // exact words only
  EXPECT_EQ(protectedGlobs(runLocal("GitOps", "gitops")), plain);
}

// The result follows the staged list and not the glob list: .gitlab-ci.yml is the first glob, but
// it is staged last and so comes out last.
TEST(FindProtectedFiles, StagedOrderEachPathOnce) {
  std::vector<std::string> staged = {"src/a.ts", ".halcyra/run-local.json", "env/dev.generated.env", "README.md",
                                     ".gitlab-ci.yml"};
  // env/dev.generated.env matches two globs and is listed once.
  EXPECT_EQ(findProtectedFiles(staged, protectedGlobs(runLocal("web", "nextjs"))),
            (std::vector<std::string>{".halcyra/run-local.json", "env/dev.generated.env", ".gitlab-ci.yml"}));
  // Malformed globs match nothing and raise nothing, even though the staged list is not empty.
  EXPECT_TRUE(findProtectedFiles(staged, {"[broken", "{also"}).empty());
}

#ifndef _WIN32

// One staged-file change per call, in a real repository.
struct Repo {
  test::TempDir dir;
  // Initialised from dir, so it must stay declared after it: members are initialised in
  // declaration order, and swapping the two would read dir.path before it exists.
  std::string root = dir.path;
  std::vector<std::string> calls;  // what the sops operations were asked

  Repo() { test::gitInit(root); }

  // Touches the working tree only. Tests rely on this to make the disk differ from the index, by
  // writing again after stage() or commitAll().
  void write(const std::string& rel, const std::string& content) { test::writeFile(root + "/" + rel, content); }
  void stage(const std::string& rel, const std::string& content = "x\n") {
    write(rel, content);
    // The "--" keeps a path from being taken for an option or a revision, but git still reads it
    // as a pathspec, so a name containing "*" can also stage other files that match it.
    git({"add", "--", rel});
  }
  std::string git(const std::vector<std::string>& args) { return test::mustRun(root, "git", args); }
  // Adds everything in the working tree, so a file that has to stay untracked or unstaged must be
  // written after this call.
  void commitAll() {
    git({"add", "-A"});
    git({"commit", "-q", "-m", "base"});
  }

  repo::Context ctx(config::RunLocal cfg) {
    repo::Context c;
    c.Root = root;
    c.Config = std::move(cfg);
    return c;
  }

  // Operations that log each call; MAC mismatches for the files named.
  SopsRepairOps ops(std::vector<std::string> macBroken = {}, std::vector<std::string> unreadable = {}) {
    // The lambdas hold a pointer to this Repo and append to its calls, so the returned operations
    // must not outlive it. The two name lists are captured by copy and stay valid after ops()
    // returns.
    SopsRepairOps o;
    o.requireCredentials = [this]() -> base::Result<void> {
      calls.push_back("require");
      return base::ok();
    };
    o.refreshOpenbaoSession = [this]() -> base::Result<void> {
      calls.push_back("refresh");
      return base::ok();
    };
    o.validateSopsDecrypt = [this, macBroken, unreadable](const std::string& path) -> base::Result<void> {
      // Cuts the root and the slash after it, so the path must start with root exactly as spelled
      // here. With root "/tmp/r" (6 characters), "/tmp/r/configurations/dev/custom.yaml" is cut at
      // 7 and logged as "configurations/dev/custom.yaml".
      std::string rel = path.substr(root.size() + 1);
      calls.push_back("validate " + rel);
      // Looked up before the unreadable list, so a file named in both reports a MAC mismatch.
      // Names are relative to the root, as in the log.
      for (const auto& b : macBroken)
        if (b == rel) return base::fail("Error decrypting tree: MAC mismatch. File has 1234, computed 5678");
      // This message lacks the words "MAC mismatch", so isMacMismatchError below answers false and
      // the failure counts as one that a repair cannot cure.
      for (const auto& u : unreadable)
        if (u == rel) return base::fail("Error getting data key: 0 successful groups required, got 0");
      return base::ok();
    };
    // Decides by the message text alone, so the text of the macBroken failure above and this
    // search string have to change together.
    o.isMacMismatchError = [](const base::Error& e) { return e.message.find("MAC mismatch") != std::string::npos; };
    o.repairSopsFile = [this](const std::string& path) -> base::Result<void> {
      calls.push_back("repair " + path.substr(root.size() + 1));
      // Writes text that differs from kEncrypted, so a test can tell from the index whether the
      // repaired copy was staged. Still has a sops block, so it continues to look encrypted.
      test::writeFile(path, "data: ENC[AES256_GCM,data:repaired]\nsops:\n  mac: ENC[new]\n");
      return base::ok();
    };
    return o;
  }
};

// Keeps two kinds of failure apart: code holds 0 or 1 when the check reached a verdict, and an
// error when it could not run. Hence tests assert has_value() before they read the number.
struct Verdict {
  base::Result<int> code;
  std::string err;
};

Verdict check(const repo::Context& ctx, const SopsRepairOps& ops) {
  // A new console for each call, so err holds the text of that run alone. Tests that call check()
  // twice on one repository depend on it.
  test::CapturedConsole io;
  auto code = Check(ctx, ops, io);
  return {code, io.err()};
}

// Nothing here is real ciphertext, since the operations in Repo decide whether it validates. What
// matters is the sops block, which marks the file as encrypted, and the mac value, which differs
// from the one a repair writes.
const std::string kEncrypted = "data: ENC[AES256_GCM,data:abc]\nsops:\n  mac: ENC[old]\n";

TEST(Check, NothingStagedWithLockFilesPresent) {
  Repo r;
  // The lock file is needed for the expected message: the lock file check runs even when nothing
  // is staged, and without it the verdict would be 1.
  r.write("package.json", "{}");
  r.write("package-lock.json", "{}");
  r.commitAll();
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value()) << v.code.error().message;
  EXPECT_EQ(*v.code, 0);
  EXPECT_EQ(v.err, kOK + "No staged changes.\n");
}

TEST(Check, ManifestWithoutLockFileFailsEvenWithNothingStaged) {
  Repo r;
  r.write("package.json", "{}");
  r.write("package-lock.json", "{}");
  // The lock file at the top does not serve the subdirectories: package.json there passes, while
  // apps/web and tools are both reported, since a lock file is looked for beside its own manifest.
  r.write("apps/web/package.json", "{}");
  r.write("tools/package.json", "{}");
  r.commitAll();
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_EQ(v.err, kDie +
                       "package-lock.json is required when package.json exists (needed for npm ci in CI):\n"
                       "  - apps/web/package.json (missing apps/web/package-lock.json)\n"
                       "  - tools/package.json (missing tools/package-lock.json)\n"
                       "Run npm install in the affected directory to generate package-lock.json.\n");
}

TEST(Check, LockFileVerdictComesBeforeProtectedFiles) {
  Repo r;
  r.write("package.json", "{}");
  r.commitAll();
  // A protected file is staged on purpose, to show that the run ends at the lock file report and
  // does not add the second complaint.
  r.stage(".gitlab-ci.yml");
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_NE(v.err.find("  - package.json (missing package-lock.json)\n"), std::string::npos) << v.err;
  EXPECT_EQ(v.err.find("must not be edited"), std::string::npos) << v.err;
}

// The two sides come from different places: manifests are those git tracks, lock files are
// whatever exists on disk. So web/package.json is satisfied by an untracked lock file, and
// scratch/package.json is not asked for one.
TEST(Check, UntrackedLockFileSatisfiesAndUntrackedManifestIsIgnored) {
  Repo r;
  r.write("web/package.json", "{}");
  r.commitAll();
  r.write("web/package-lock.json", "{}");  // on disk only
  r.write("scratch/package.json", "{}");   // not tracked: not a manifest of the repository
  r.stage("web/src/index.ts");
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0);
  EXPECT_EQ(v.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
}

TEST(Check, BlockedFilesListedInStagedOrder) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage(".halcyra/run-local.json");
  r.stage("env/dev.generated.env");
  r.stage("src/main.ts");
  auto v = check(r.ctx(runLocal("backend", "nestjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  // src/main.ts is staged as well but matches no glob, so it is left out of the report.
  EXPECT_EQ(v.err, kDie +
                       "The following files must not be edited:\n"
                       "  - .halcyra/run-local.json\n"
                       "  - env/dev.generated.env\n");
}

TEST(Check, DeletingAProtectedFileIsNotBlocked) {
  Repo r;
  r.write(".gitlab-ci.yml", "stages: []\n");
  r.write("README.md", "x");
  r.commitAll();
  r.git({"rm", "-q", ".gitlab-ci.yml"});
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0);
  // The index does hold a deletion at this point, but deletions are not counted as staged files,
  // so the check reports that there is nothing to look at.
  EXPECT_EQ(v.err, kOK + "No staged changes.\n");
  // The deletion is still staged during the second run. The count of 1 shows that it is neither
  // listed nor counted beside a real change.
  r.stage("README.md", "changed");
  v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0);
  EXPECT_EQ(v.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
}

struct StagedCase {
  std::string category;
  std::string techStack;
  std::string path;
  bool blocked;
};

TEST(Check, ProtectedPathsByRepositoryKind) {
  // The negative cases mark the limits of the globs. A glob without a slash matches at the top
  // level only, so android/app/google-services.json passes, and configurations/dev/generated.yaml
  // passes because it lacks the gitops-configuration/ prefix.
  const std::vector<StagedCase> cases = {
      {"gitops", "gitops", ".sops.yaml", true},
      {"gitops", "gitops", "configurations/dev/generated.yaml", false},
      {"gitops", "gitops", "gitops-configuration/configurations/dev/generated.yaml", true},
      {"gitops", "gitops", "env/dev.generated.env", false},
      {"apps", "flutter", "google-services.json", true},
      {"apps", "flutter", "assets/firebase/options.json", true},
      {"apps", "flutter", "android/app/google-services.json", false},
      {"apps", "flutter", "GoogleService-Info.plist", true},
      {"apps", "react-native-expo", "assets/firebase/x/y.json", true},
      {"web", "nextjs", "google-services.json", false},
      {"web", "nextjs", ".sops.yaml", false},
      {"web", "nextjs", "env/local.generated.env", true},
  };
  for (const auto& c : cases) {
    // A new repository for each case: a path left staged by an earlier case would otherwise turn
    // up in the next verdict.
    Repo r;
    r.write("README.md", "x");
    r.commitAll();
    // A .sops.yaml that cannot be read refuses the commit on its own.
    r.stage(c.path, c.path.ends_with(".sops.yaml") ? "creation_rules: []\n" : "x\n");
    auto v = check(r.ctx(runLocal(c.category, c.techStack)), r.ops());
    ASSERT_TRUE(v.code.has_value()) << c.path;
    EXPECT_EQ(*v.code, c.blocked ? 1 : 0) << c.category << "/" << c.techStack << " " << c.path << "\n" << v.err;
    // Checked in both directions: a blocked path must be listed, and a permitted one must not be.
    // The exit code alone would not show which file caused the refusal.
    EXPECT_EQ(v.err.find("  - " + c.path + "\n") != std::string::npos, c.blocked) << v.err;
  }
}

TEST(Check, OwnGlobsOnly) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage(".gitlab-ci.yml");
  r.stage("keys/prod.key");
  r.stage("gitops-configuration/configurations/prod/generated.yaml");
  // With a list of its own the repository no longer protects .gitlab-ci.yml, which is staged here
  // and missing from the report.
  auto v = check(r.ctx(runLocal("web", "nextjs", {"keys/*.key"})), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  // The key file was staged before generated.yaml but is reported after it. Staged order means the
  // path order in which git lists the index, not the order of the git add calls.
  EXPECT_EQ(v.err, kDie +
                       "The following files must not be edited:\n"
                       "  - gitops-configuration/configurations/prod/generated.yaml\n"
                       "  - keys/prod.key\n");
}

TEST(Check, BrokenIndexIsAnError) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  // Damaged only after the commit, because commitAll() itself needs an index it can read.
  r.write(".git/index", "not an index");
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  // A failing git command is not a verdict: the caller gets an error with git's exit status 128
  // and output, and nothing is written to the console.
  ASSERT_FALSE(v.code.has_value());
  EXPECT_TRUE(v.code.error().message.starts_with("git diff --cached: exit status 128: ")) << v.code.error().message;
  EXPECT_EQ(v.err, "");
}

TEST(CustomYAML, PlainFileNeedsNoLogin) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", "replicas: 2\n");
  SopsRepairOps ops = r.ops();
  // Replaced by a version that logs and fails, so a needless request for credentials would show up
  // twice: in calls and in the exit code.
  ops.requireCredentials = [&r]() -> base::Result<void> {
    r.calls.push_back("require");
    return base::fail(base::Error{"not logged in", base::ErrorKind::not_logged_in});
  };
  auto v = check(r.ctx(runLocal("gitops", "gitops")), ops);
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(v.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
}

TEST(CustomYAML, NotLoggedInReportNamesEveryEncryptedFile) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  r.stage("configurations/plain/custom.yaml", "a: 1\n");
  // Has neither an ENC value nor a mac, yet it is listed as encrypted below: a top-level sops
  // block is enough.
  r.stage("gitops-configuration/configurations/prod/custom.yaml", "sops:\n  version: 3.9.0\n");
  r.stage("other/custom.yaml", kEncrypted);  // not a GitOps custom.yaml
  // Nobody is logged in.
  SopsRepairOps ops = r.ops();
  ops.requireCredentials = []() -> base::Result<void> { return base::fail("not logged in"); };
  auto v = check(r.ctx(runLocal("gitops", "gitops")), ops);
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  // Two of the four staged files are missing from the list: the plain one, which needs no login,
  // and other/custom.yaml, which is outside the GitOps paths. The operation's own message "not
  // logged in" is replaced by this report.
  EXPECT_EQ(v.err, kDie +
                       "Staged custom.yaml is SOPS-encrypted and requires OpenBao access.\n"
                       "Run: velk secrets login\n"
                       "  - configurations/dev/custom.yaml\n"
                       "  - gitops-configuration/configurations/prod/custom.yaml\n");
}

TEST(CustomYAML, ValidMacNeedsLoginAndRefreshThenPasses) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0);
  // Credentials come first, then the session refresh, then validation. A valid MAC leads to no
  // repair call, and the file must stay byte for byte as it was.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"require", "refresh", "validate configurations/dev/custom.yaml"}));
  EXPECT_EQ(v.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
  EXPECT_EQ(test::readFile(r.root + "/configurations/dev/custom.yaml"), kEncrypted);
}

// A staged custom.yaml that is a link to a file outside the repository is
// refused before sops sees it: a repair would rewrite that file under this
// repository's rules. A link that stays inside is repaired as usual.
TEST(CustomYAML, ALinkLeadingOutOfTheRepositoryIsNeverRepaired) {
  test::TempDir elsewhere;
  std::string outside = elsewhere.path + "/custom.yaml";
  test::writeFile(outside, kEncrypted);
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  // Makes git record the link as a link. With this setting off, git would treat the entry as a
  // plain file.
  r.git({"config", "core.symlinks", "true"});
  std::filesystem::create_directories(r.root + "/configurations/dev");
  std::filesystem::create_symlink(outside, r.root + "/configurations/dev/custom.yaml");
  r.git({"add", "--", "configurations/dev/custom.yaml"});
  // The link is named as having a broken MAC, so without the refusal the log would show validate
  // and repair calls. That gives the check for empty calls below its meaning.
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops({"configurations/dev/custom.yaml"}));
  // The message shows the resolved target, and the temporary directory may itself be reached
  // through a link, so the expected path has to be resolved in the same way.
  std::string real = std::filesystem::canonical(outside).string();
  std::string said = "refusing configurations/dev/custom.yaml: it leads to " + real + ", outside " + r.root;
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_EQ(v.err, kDie + said + "\n");
  // The streamed front() is evaluated only when the expectation fails, which means calls is not
  // empty then. On success the empty vector is never touched.
  EXPECT_TRUE(r.calls.empty()) << r.calls.front();
  EXPECT_EQ(test::readFile(outside), kEncrypted);

  // The old link has to go first, because create_symlink fails on a name that already exists.
  std::filesystem::remove(r.root + "/configurations/dev/custom.yaml");
  r.write("configurations/dev/real.yaml", kEncrypted);
  // A relative target is resolved from the directory of the link, so "real.yaml" means
  // configurations/dev/real.yaml and stays inside the repository.
  std::filesystem::create_symlink("real.yaml", r.root + "/configurations/dev/custom.yaml");
  r.git({"add", "--", "configurations/dev"});
  auto inside = check(r.ctx(runLocal("gitops", "gitops")), r.ops({"configurations/dev/custom.yaml"}));
  ASSERT_TRUE(inside.code.has_value()) << inside.code.error().message;
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "repair configurations/dev/custom.yaml"), r.calls.end());
}

TEST(CustomYAML, BrokenMacIsRepairedRestagedAndCheckGoesOn) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  r.stage("configurations/prod/custom.yaml", kEncrypted);
  // The rule list is empty but readable, so the plaintext check has nothing to refuse, and the run
  // gets as far as the repair and the protected file report.
  r.stage(".sops.yaml", "creation_rules: []\n");
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops({"configurations/prod/custom.yaml"}));
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);  // .sops.yaml is still protected
  // Both files are validated before the first repair starts, with one credential check and one
  // refresh for the whole run.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"require", "refresh", "validate configurations/dev/custom.yaml",
                                               "validate configurations/prod/custom.yaml",
                                               "repair configurations/prod/custom.yaml"}));
  EXPECT_EQ(v.err, kWarn + "configurations/prod/custom.yaml: invalid SOPS MAC \u2014 repaired and re-staged.\n" + kDie +
                       "The following files must not be edited:\n  - .sops.yaml\n");
  // The repaired working-tree copy is what is staged now.
  EXPECT_EQ(r.git({"show", ":configurations/prod/custom.yaml"}),
            "data: ENC[AES256_GCM,data:repaired]\nsops:\n  mac: ENC[new]\n");
  // No difference is left between the working tree and the index, so the repair left no unstaged
  // remainder behind.
  EXPECT_EQ(r.git({"diff", "--name-only"}), "");
}

TEST(CustomYAML, ValidationFailureStopsBeforeAnyRepair) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/a/custom.yaml", kEncrypted);
  r.stage("configurations/b/custom.yaml", kEncrypted);
  // File a could be repaired and comes first, file b cannot be. Repairing while validating would
  // already have rewritten a by the time b failed, so the expected calls hold both validations and
  // no repair.
  auto v = check(r.ctx(runLocal("gitops", "gitops")),
                 r.ops({"configurations/a/custom.yaml"}, {"configurations/b/custom.yaml"}));
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"require", "refresh", "validate configurations/a/custom.yaml",
                                               "validate configurations/b/custom.yaml"}));
  EXPECT_EQ(v.err,
            kDie + "configurations/b/custom.yaml: Error getting data key: 0 successful groups required, got 0\n");
  EXPECT_EQ(test::readFile(r.root + "/configurations/a/custom.yaml"), kEncrypted);
}

TEST(CustomYAML, RefreshFailureIsTheResult) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  SopsRepairOps ops = r.ops();
  ops.refreshOpenbaoSession = [&r]() -> base::Result<void> {
    r.calls.push_back("refresh");
    // The same kind as a missing login, but a message of its own that is shown.
    return base::fail(base::Error{"session expired \u2014 run: velk secrets login", base::ErrorKind::not_logged_in});
  };
  auto v = check(r.ctx(runLocal("gitops", "gitops")), ops);
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  // The run stops at the refresh: no file is validated with a session that could not be renewed.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"require", "refresh"}));
  EXPECT_EQ(v.err, kDie + "session expired \u2014 run: velk secrets login\n");
}

TEST(CustomYAML, RepairFailureNamesTheFile) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  SopsRepairOps ops = r.ops({"configurations/dev/custom.yaml"});
  // The replacement does not log, and it leaves the file alone. The test looks only at how the
  // failure is passed on, with "repair" and the path put in front of its message.
  ops.repairSopsFile = [](const std::string&) -> base::Result<void> { return base::fail("sops exited 1"); };
  auto v = check(r.ctx(runLocal("gitops", "gitops")), ops);
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_EQ(v.err, kDie + "repair configurations/dev/custom.yaml: sops exited 1\n");
}

TEST(CustomYAML, RestagingFailureNamesTheFile) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  SopsRepairOps ops = r.ops({"configurations/dev/custom.yaml"});
  // A lock left by another git process makes the git add fail.
  ops.repairSopsFile = [&r](const std::string&) -> base::Result<void> {
    // Created inside the repair so that only the git add after it meets the lock. Created any
    // earlier, it would make the git add in the setup fail.
    r.write(".git/index.lock", "");
    return base::ok();
  };
  auto v = check(r.ctx(runLocal("gitops", "gitops")), ops);
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_TRUE(
      v.err.starts_with(kDie + "git add configurations/dev/custom.yaml: exit status 128: fatal: Unable to create"))
      << v.err;
  // The success line may appear only once the git add has worked, otherwise the user would commit
  // the broken copy believing it was replaced.
  EXPECT_EQ(v.err.find("repaired and re-staged"), std::string::npos);
}

TEST(CustomYAML, UnreadableStagedFileNamesIt) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  // Staged as a file, a directory in the working tree now.
  std::filesystem::remove(r.root + "/configurations/dev/custom.yaml");
  // The index still holds the encrypted file while the disk has a directory of that name. The
  // check reads the disk before it asks for credentials, which is why calls stays empty.
  std::filesystem::create_directories(r.root + "/configurations/dev/custom.yaml");
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_EQ(v.err, kDie + "configurations/dev/custom.yaml: is a directory\n");
  EXPECT_TRUE(r.calls.empty());
}

// Names that git prints quoted unless asked for -z.
TEST(Check, NamesGitWouldQuoteMeetTheGlobs) {
  struct NameCase {
    std::string path;
    // The name as the report shows it. UTF-8 letters, quotes and spaces are printed as they are; a
    // control character makes the whole name appear in quotes with escapes, so that a tab becomes
    // \t and byte 0x1B becomes \x1b.
    std::string listed;
  };
  // The string literals are split after \xBC because a hex escape takes in all hex digits that
  // follow, and the "be" of the next part would be read as more of the number.
  const std::vector<NameCase> cases = {
      {".halcyra/\xC3\xBC"
       "bersicht.json",
       ".halcyra/\xC3\xBC"
       "bersicht.json"},
      {".halcyra/tab\there.json", "\".halcyra/tab\\there.json\""},
      {".halcyra/new\nline.json", "\".halcyra/new\\nline.json\""},
      {".halcyra/\x1B]52;c;aGk=\x07.json", "\".halcyra/\\x1b]52;c;aGk=\\a.json\""},
      {"env/\"quoted\".generated.env", "env/\"quoted\".generated.env"},
      {"env/ spaced .generated.env", "env/ spaced .generated.env"},
  };
  for (const auto& c : cases) {
    Repo r;
    r.write("README.md", "x");
    r.commitAll();
    r.stage(c.path);
    auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
    ASSERT_TRUE(v.code.has_value()) << c.listed;
    EXPECT_EQ(*v.code, 1) << c.listed;
    EXPECT_EQ(v.err, kDie + "The following files must not be edited:\n  - " + c.listed + "\n");
  }
}

TEST(Check, ManifestInADirectoryGitWouldQuote) {
  Repo r;
  r.write(
      "w\xC3\xAB"
      "b/package.json",
      "{}");
  // This directory does have its lock file, so it must not be reported. Finding that file on disk
  // works only with the real name, tab included, and not with the quoted form git prints by
  // default.
  r.write("tab\tdir/package.json", "{}");
  r.write("tab\tdir/package-lock.json", "{}");
  r.commitAll();
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_EQ(v.err, kDie +
                       "package-lock.json is required when package.json exists (needed for npm ci in CI):\n"
                       "  - w\xC3\xAB"
                       "b/package.json (missing w\xC3\xAB"
                       "b/package-lock.json)\n"
                       "Run npm install in the affected directory to generate package-lock.json.\n");
}

const std::string kSopsConfig = "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: k\n";

TEST(PlaintextSecrets, CoveredPlainFileIsRefusedBeforeAnyLogin) {
  Repo r;
  // Committed and not staged: in a GitOps repository a staged .sops.yaml is itself protected and
  // would bring a complaint of its own.
  r.write(".sops.yaml", kSopsConfig);
  r.commitAll();
  r.stage("configurations/prod/custom.yaml", "api:\n  key: abc123\n");
  // An encrypted file is staged too, which would normally ask for credentials. The empty calls
  // below show that the plaintext refusal comes before that step.
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  r.stage("docs/custom.yaml", "not covered: 1\n");
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(v.err, kDie +
                       "These staged files must be SOPS-encrypted (a .sops.yaml creation rule covers them):\n"
                       "  - configurations/prod/custom.yaml\n"
                       "Run: velk secrets encrypt <file>, then git add <file>\n");
}

TEST(PlaintextSecrets, TheStagedCopyIsJudged) {
  Repo r;
  r.write(".sops.yaml", kSopsConfig);
  r.commitAll();
  // Plaintext staged, the working tree encrypted afterwards without staging.
  r.stage("configurations/prod/values.yaml", "password: hunter2\n");
  // On disk the file now looks encrypted, but the commit would still take the plaintext from the
  // index, so the verdict has to be 1.
  r.write("configurations/prod/values.yaml", kEncrypted);
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_NE(v.err.find("  - configurations/prod/values.yaml\n"), std::string::npos) << v.err;

  // The other way round passes: the commit takes the ciphertext.
  r.stage("configurations/prod/values.yaml", kEncrypted);
  // Written after staging, so the index keeps the ciphertext and only the disk holds the password.
  // The plaintext check passes because it reads the index.
  r.write("configurations/prod/values.yaml", "password: hunter2\n");
  v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0) << v.err;
}

// There is no falling back to a configuration further up. apps/x/secrets/b.yaml would match the
// top-level rule secrets/, but apps/x/.sops.yaml is nearer and has no rule for it, so the file may
// be staged in plain text.
TEST(PlaintextSecrets, TheNearestConfigurationDecides) {
  Repo r;
  r.write(".sops.yaml", "creation_rules:\n  - path_regex: secrets/\n");
  r.write("apps/x/.sops.yaml", "creation_rules:\n  - path_regex: '^only\\.yaml$'\n");
  r.write("apps/y/.sops.yaml", "creation_rules:\n  - hc_vault_transit_uri: k\n");  // no path_regex: every file
  r.commitAll();
  r.stage("secrets/a.yaml", "a: 1\n");         // covered by the top-level rule
  r.stage("apps/x/secrets/b.yaml", "b: 1\n");  // the nearest file has no rule for it
  r.stage("apps/x/only.yaml", "c: 1\n");       // matched relative to apps/x
  r.stage("apps/x/sub/only.yaml", "d: 1\n");   // anchored at the start of the relative path
  r.stage("apps/y/deep/any.txt", "e: 1\n");    // a rule without path_regex covers all
  r.stage("apps/y/.sops.yaml", "creation_rules:\n  - hc_vault_transit_uri: k2\n");  // never a secrets file itself
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_EQ(v.err, kDie +
                       "These staged files must be SOPS-encrypted (a .sops.yaml creation rule covers them):\n"
                       "  - apps/x/only.yaml\n"
                       "  - apps/y/deep/any.txt\n"
                       "  - secrets/a.yaml\n"
                       "Run: velk secrets encrypt <file>, then git add <file>\n");
}

// Rules in the syntax sops reads (Go's regular expressions), which the
// ECMAScript flavour does not compile: each still covers its plaintext file.
TEST(PlaintextSecrets, RulesAreReadInTheSyntaxSopsReads) {
  struct Case {
    std::string rule;
    std::string path;
  };
  // Each rule matches its path only if the special syntax is honoured. In the first, (?i) lets
  // "configurations" match "Configurations" and "yaml" match "YAML"; in the last, \pL+ has to
  // match the letters of "été" as characters and not as bytes.
  const std::vector<Case> cases = {
      {"'(?i)configurations/.*\\.yaml'", "Configurations/Prod/custom.YAML"},
      {"'(?s)^notes/.*$'", "notes/a.txt"},
      {"'\\Aconfigurations/.*\\.yaml\\z'", "configurations/dev/custom.yaml"},
      {"'(?P<env>[a-z]+)/custom\\.yaml'", "prod/custom.yaml"},
      {"'(?<env>[a-z]+)/custom\\.yaml'", "prod/custom.yaml"},
      {"'^\\pL+/secrets\\.yaml$'", "\xC3\xA9t\xC3\xA9/secrets.yaml"},
  };
  for (const auto& c : cases) {
    Repo r;
    // The rules bring their own single quotes, within which YAML leaves backslashes alone, so the
    // expression reaches the check exactly as written.
    r.write(".sops.yaml", "creation_rules:\n  - path_regex: " + c.rule + "\n    hc_vault_transit_uri: k\n");
    r.commitAll();
    r.stage(c.path, "password: hunter2\n");
    auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops());
    ASSERT_TRUE(v.code.has_value()) << c.rule;
    EXPECT_EQ(*v.code, 1) << c.rule;
    EXPECT_TRUE(r.calls.empty()) << c.rule;
    EXPECT_TRUE(v.err.starts_with(kDie + "These staged files must be SOPS-encrypted")) << c.rule << "\n" << v.err;
  }
}

// A .sops.yaml, or one rule of it, that the check cannot read for certain
// stops the commit with the reason: taken for "no rules", it would let
// plaintext through.
TEST(PlaintextSecrets, AConfigurationThatCannotBeReadRefusesTheCommit) {
  struct Case {
    std::string config;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"{\"creation_rules\": [{\"path_regex\": \"configurations/\"}]}\n",
       ".sops.yaml: line 1: JSON and flow style ({...} and [...]) are not read"},
      {"creation_rules:\n  - path_regex: >-\n      configurations/\n",
       ".sops.yaml: line 2: block scalars (| and >) are not read"},
      {"rule: &r\n  path_regex: configurations/\ncreation_rules:\n  - *r\n",
       ".sops.yaml: line 4: anchors and aliases are not read"},
      {"creation_rules:\n  - path_regex: '^(?=configurations/)'\n",
       ".sops.yaml: creation rule 1: path_regex \"^(?=configurations/)\" cannot be read: invalid perl operator: (?="},
  };
  for (const auto& c : cases) {
    Repo r;
    r.write(".sops.yaml", c.config);
    r.commitAll();
    r.stage("configurations/prod/custom.yaml", "password: hunter2\n");
    auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops());
    ASSERT_TRUE(v.code.has_value()) << c.config;
    EXPECT_EQ(*v.code, 1) << c.config;
    EXPECT_TRUE(r.calls.empty()) << c.config;
    EXPECT_EQ(v.err, kDie + "Cannot tell which staged files must be SOPS-encrypted: " + c.reason +
                         "\nThe commit stays refused until the creation rules can be read: write .sops.yaml in block "
                         "style and fix the rule.\n")
        << c.config;
  }
}

// A rule that once crashed the check: a 100 KB literal expression.
TEST(PlaintextSecrets, AHundredKilobyteRuleDoesNotStopTheCheck) {
  Repo r;
  // The long rule, 102400 times "x", does not match the staged path; the second rule does. The
  // expected refusal therefore needs the check to get past the first rule and go on to the next.
  r.write(".sops.yaml",
          "creation_rules:\n  - path_regex: " + std::string(100 * 1024, 'x') + "\n  - path_regex: ^configurations/\n");
  r.commitAll();
  r.stage("configurations/prod/custom.yaml", "password: hunter2\n");
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_NE(v.err.find("  - configurations/prod/custom.yaml\n"), std::string::npos) << v.err;
}

// A staged file sops can decrypt, then edited by hand: the MAC check sees the
// working-tree copy.
TEST(CustomYAML, UnstagedEditIsNotStagedByTheRepair) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  r.stage("configurations/dev/custom.yaml", kEncrypted);
  // Keeps the sops block, so the file on disk still counts as encrypted and goes on to validation,
  // but it differs from the staged copy by one line.
  const std::string edited = "data: ENC[AES256_GCM,data:abc]\nextra: by hand\nsops:\n  mac: ENC[old]\n";
  r.write("configurations/dev/custom.yaml", edited);
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops({"configurations/dev/custom.yaml"}));
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  // Validation finds the broken MAC, and the run ends there: repairing and staging would put the
  // "extra" line into the commit without the user having asked for it.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"require", "refresh", "validate configurations/dev/custom.yaml"}));
  EXPECT_EQ(v.err, kDie +
                       "invalid SOPS MAC in files with unstaged changes; the repair would stage those changes too:\n"
                       "  - configurations/dev/custom.yaml\n"
                       "Stage the changes (git add <file>) or drop them (git restore <file>), then commit again\n");
  // Both copies must be unchanged after the refusal, the index with the old content and the disk
  // with the edit.
  EXPECT_EQ(r.git({"show", ":configurations/dev/custom.yaml"}), kEncrypted);
  EXPECT_EQ(test::readFile(r.root + "/configurations/dev/custom.yaml"), edited);
}

TEST(CustomYAML, RepairOfANameThatLooksLikeAPathspec) {
  Repo r;
  r.write("README.md", "x");
  r.commitAll();
  // Read as a pathspec, "*" would stage the other file's edit as well.
  r.stage("configurations/*/custom.yaml", kEncrypted);
  r.stage("configurations/b/custom.yaml", "replicas: 1\n");
  // This edit has to come after both stage() calls. The git add for the starred name is read as a
  // pathspec too, and would already stage the edit during the setup.
  r.write("configurations/b/custom.yaml", "replicas: 2\n");
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops({"configurations/*/custom.yaml"}));
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0) << v.err;
  EXPECT_EQ(r.git({"show", ":configurations/b/custom.yaml"}), "replicas: 1\n");
  // The edit of file b is the one difference left, so the starred file was staged again under its
  // literal name and nothing else went with it.
  EXPECT_EQ(r.git({"diff", "--name-only"}), "configurations/b/custom.yaml\n");
}

// A file turned into a symlink, or a symlink into a file, is staged as a type
// change.
struct TypeChangeRepo : Repo {
  // Runs after the Repo constructor, so the repository already exists when its configuration is
  // set.
  TypeChangeRepo() { git({"config", "core.symlinks", "true"}); }

  void link(const std::string& rel, const std::string& target) {
    // Clears the name because create_symlink does not replace an existing entry. If nothing is
    // there, remove just returns false, so link() also works for new paths.
    std::filesystem::remove(root + "/" + rel);
    std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
    std::filesystem::create_symlink(target, root + "/" + rel);
  }
  void stageLink(const std::string& rel, const std::string& target) {
    link(rel, target);
    git({"add", "--", rel});
  }
  void stageFileOverLink(const std::string& rel, const std::string& content) {
    // Without removing the link first, writing to the path would go through to its target, and the
    // index would see no change of type.
    std::filesystem::remove(root + "/" + rel);
    stage(rel, content);
  }
  void expectTypeChange(const std::string& rel) {
    // Guards the setup: the test is worthless unless git reports the change as T. It compares the
    // whole output, so rel must be the only staged change, and a name git prints without quotes.
    EXPECT_EQ(git({"diff", "--cached", "--name-status"}), "T\t" + rel + "\n");
  }
};

TEST(TypeChange, ProtectedFileTurnedIntoASymlinkIsBlocked) {
  struct LinkCase {
    std::string category;
    std::string path;
  };
  const std::vector<LinkCase> cases = {
      {"web", ".gitlab-ci.yml"},
      {"gitops", ".sops.yaml"},
      {"web", ".halcyra/run-local.json"},
      {"web", "gitops-configuration/configurations/dev/generated.yaml"},
  };
  for (const auto& c : cases) {
    TypeChangeRepo r;
    r.write(c.path, "stages: []\n");
    r.write("elsewhere.yml", "stages: [deploy]\n");
    r.commitAll();
    // The target is taken from the link's own directory, so for paths in a subdirectory it leads
    // nowhere. That does not matter here: the block goes by the staged path and not by what the
    // link points to.
    r.stageLink(c.path, "elsewhere.yml");
    r.expectTypeChange(c.path);
    auto v = check(r.ctx(runLocal(c.category, "nextjs")), r.ops());
    ASSERT_TRUE(v.code.has_value()) << c.path;
    EXPECT_EQ(*v.code, 1) << c.path;
    EXPECT_EQ(v.err, kDie + "The following files must not be edited:\n  - " + c.path + "\n");
  }
}

TEST(TypeChange, CountsAsAStagedChange) {
  TypeChangeRepo r;
  r.write("README.md", "x");
  r.write("docs/intro.md", "y");
  r.commitAll();
  r.stageLink("README.md", "docs/intro.md");
  r.expectTypeChange("README.md");
  auto v = check(r.ctx(runLocal("web", "nextjs")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0);
  EXPECT_EQ(v.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
}

TEST(TypeChange, PlaintextSecretsFileOverASymlinkIsRefused) {
  TypeChangeRepo r;
  r.write(".sops.yaml", kSopsConfig);
  r.write("shared/custom.yaml", kEncrypted);
  // Two steps up from configurations/prod reach the root, so the committed link points to the
  // encrypted file in shared. The next stage replaces that link with a plain file.
  r.link("configurations/prod/custom.yaml", "../../shared/custom.yaml");
  r.commitAll();
  r.stageFileOverLink("configurations/prod/custom.yaml", "api:\n  key: abc123\n");
  r.expectTypeChange("configurations/prod/custom.yaml");
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops());
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 1);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(v.err, kDie +
                       "These staged files must be SOPS-encrypted (a .sops.yaml creation rule covers them):\n"
                       "  - configurations/prod/custom.yaml\n"
                       "Run: velk secrets encrypt <file>, then git add <file>\n");
}

TEST(TypeChange, EncryptedCustomYAMLOverASymlinkIsRepaired) {
  TypeChangeRepo r;
  r.write("shared/custom.yaml", kEncrypted);
  r.link("configurations/dev/custom.yaml", "../../shared/custom.yaml");
  r.commitAll();
  r.stageFileOverLink("configurations/dev/custom.yaml", kEncrypted);
  r.expectTypeChange("configurations/dev/custom.yaml");
  auto v = check(r.ctx(runLocal("gitops", "gitops")), r.ops({"configurations/dev/custom.yaml"}));
  ASSERT_TRUE(v.code.has_value());
  EXPECT_EQ(*v.code, 0) << v.err;
  // A type change goes through the same steps as an ordinary edit. The former target,
  // shared/custom.yaml, does not appear because it is neither staged nor a GitOps path.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"require", "refresh", "validate configurations/dev/custom.yaml",
                                               "repair configurations/dev/custom.yaml"}));
  EXPECT_EQ(v.err, kWarn + "configurations/dev/custom.yaml: invalid SOPS MAC \u2014 repaired and re-staged.\n" + kOK +
                       "Pre-commit check passed (1 staged file(s)).\n");
}

#endif  // _WIN32

// Exactly one directory must stand between configurations and custom.yaml, and the only prefix
// accepted here is gitops-configuration/. The test needs no repository, so it stays outside the
// _WIN32 guard and runs on Windows as well.
TEST(CustomYAML, WhichPathsAreGitopsCustomYAML) {
  EXPECT_TRUE(isGitopsCustomYAML("configurations/dev/custom.yaml"));
  EXPECT_TRUE(isGitopsCustomYAML("gitops-configuration/configurations/prod/custom.yaml"));
  EXPECT_FALSE(isGitopsCustomYAML("configurations/custom.yaml"));
  EXPECT_FALSE(isGitopsCustomYAML("configurations/a/b/custom.yaml"));
  EXPECT_FALSE(isGitopsCustomYAML("x/configurations/dev/custom.yaml"));
  EXPECT_FALSE(isGitopsCustomYAML("configurations/dev/custom.yml"));
}

}  // namespace
}  // namespace velk::precommit
