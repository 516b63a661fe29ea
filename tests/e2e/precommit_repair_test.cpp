// The pre-commit check on staged encrypted custom.yaml files with a stored
// login: the session is refreshed at a loopback token broker, the sops
// stand-in of tests/fakes validates, and a broken MAC is repaired and staged
// again before the check goes on.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "platform/env.h"
#include "support/console_lines.h"
#include "support/process_watch.h"
#include "support/release_server.h"
#include "support/scoped_env.h"
#include "support/support.h"
#include "support/terminal.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;

const std::string kBrokerPath = "/my/organizations/org-7/gitops-secrets/openbao-token";
// Differs from the s.old in the stored credentials, so sops calls noted as expected show that the
// session was refreshed first.
const std::string kFreshToken = "s.precommit-fresh-token";

// The encrypted and the broken text differ in the mac line alone. A repaired file is therefore
// known by `mac: ENC[ok]` together with an unchanged `key: ENC[abc123]`.
const std::string kPlain = "api:\n  key: abc123\n";
const std::string kEncrypted = "api:\n  key: ENC[abc123]\nsops:\n    mac: ENC[ok]\n    version: 3.9.4\n";
const std::string kBrokenMac = "api:\n  key: ENC[abc123]\nsops:\n    mac: ENC[broken]\n    version: 3.9.4\n";

// The GitOps repository with one commit, a logged-in developer and the
// broker.
class PrecommitRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name matters: the cached rules file that copy() points to is named after it. The
    // home lies beside the repository, so credentials and cache never show up in its git status.
    root = dir.sub("gitops-configuration");
    home = dir.sub("home");
    gitInit(root);
    writeFile(root + "/.sops.yaml",
              "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/gitops-sops\n");
    writeFile(root + "/README.md", "values\n");
    // Only the rules and the README are committed. Each custom.yaml that a test stages is thus a
    // new file in the index, which the status comparison in the interrupt test relies on.
    mustRun(root, "git", {"add", ".sops.yaml", "README.md"});
    mustRun(root, "git", {"commit", "-q", "-m", "initial"});
    writeFile(userConfigDir(home) + "/velk/gitops-sops-credentials.json",
              R"({"backendUrl": ")" + broker.url("") +
                  R"(", "accessToken": "access", "organizationId": "org-7", "organizationSlug": "acme",)"
                  R"( "openbaoAddr": "http://127.0.0.1:1", "openbaoToken": "s.old", "openbaoNamespace": "ns"})");
    // fs::permissions replaces the whole mode by default, so the owner's read and write bits are
    // all that remain, whatever the umask gave the new file.
    fs::permissions(userConfigDir(home) + "/velk/gitops-sops-credentials.json",
                    fs::perms::owner_read | fs::perms::owner_write);
    // This is the answer for a session that can be refreshed. A test that needs another one serves
    // the same path again, as RejectedSessionStopsBeforeSops does with 401.
    broker.serve(kBrokerPath, 200,
                 R"({"openbaoAddr": "http://127.0.0.1:8200", "token": ")" + kFreshToken +
                     R"(", "openbaoNamespace": "acme-ns"})");
  }

  // Leaves working tree and index with the same content. A test that needs them to differ writes
  // the file once more afterwards without adding it.
  void stage(const std::string& rel, const std::string& content) {
    writeFile(root + "/" + rel, content);
    mustRun(root, "git", {"add", rel});
  }

  VelkEnv env(const std::map<std::string, std::string>& extra = {}) const {
    VelkEnv e;
    e.cwd = root;
    e.home = home;
    e.env = {{"VELK_FAKE_LOG", dir.path + "/sops.log"}, {"VELK_FAKE_SOPS_TOKEN", kFreshToken}, {"XDG_RUNTIME_DIR", ""}};
    // The extra values go in last, so a test can replace a default as well as add a variable.
    for (const auto& [k, v] : extra) e.env[k] = v;
    return e;
  }
  velk::test::Run check(const std::map<std::string, std::string>& extra = {}) {
    return runVelk({"git", "pre-commit", "check"}, env(extra));
  }

  // Reduces each tab-separated log line to field 1, the arguments, and field 4, the note on the
  // token. at() throws on a line with fewer fields, so a changed log format ends the test instead
  // of reading past the vector.
  std::vector<std::string> sopsCalls() const {
    std::vector<std::string> calls;
    for (const auto& line : base::splitLines(readFile(dir.path + "/sops.log"))) {
      auto fields = base::split(line, '\t');
      calls.push_back(fields.at(1) + " " + fields.at(4));
    }
    return calls;
  }
  // The sops calls get this copy in the user's cache as --config, not the .sops.yaml inside the
  // repository.
  std::string copy() const { return userCacheDir(home) + "/velk/sops-config/gitops-configuration.sops.yaml"; }

  TempDir dir;
  // Constructed together with the fixture and so before SetUp, which writes its address into the
  // stored credentials.
  ReleaseServer broker;
  std::string root, home;
};

// A repair shows as three sops calls: a plain decrypt that fails on the MAC, a second decrypt with
// --ignore-mac, and an encrypt that gives the file a new MAC.
TEST_F(PrecommitRepair, BrokenMacIsRepairedAndStagedAgain) {
  stage("configurations/dev/custom.yaml", kBrokenMac);
  auto r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kWarn + "configurations/dev/custom.yaml: invalid SOPS MAC \u2014 repaired and re-staged.\n" + kOK +
                       "Pre-commit check passed (1 staged file(s)).\n");
  // One refresh serves all three sops calls.
  EXPECT_EQ(broker.requestCount(kBrokerPath), 1);
  const std::string rel = " -- configurations/dev/custom.yaml token=expected";
  auto calls = sopsCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "--config " + copy() + " --decrypt" + rel);
  EXPECT_EQ(calls[1], "--config " + copy() + " --decrypt --ignore-mac" + rel);
  // The decrypted YAML never went back into the repository: sops encrypted a
  // private copy under the repository file's name.
  const std::string head = "--config " + copy() + " --encrypt --filename-override=configurations/dev/custom.yaml -- /";
  // The private folder has a name that the test cannot know, so only the two ends of the call are
  // compared. The slash that ends the head demands an absolute path.
  EXPECT_TRUE(calls[2].starts_with(head) && calls[2].ends_with("/custom.yaml token=expected")) << calls[2];
  // `:path` asks git for the staged version. The last comparison then makes sure that the working
  // tree received the same repaired text.
  std::string staged = mustRun(root, "git", {"show", ":configurations/dev/custom.yaml"});
  EXPECT_NE(staged.find("mac: ENC[ok]"), std::string::npos) << staged;
  EXPECT_NE(staged.find("key: ENC[abc123]"), std::string::npos) << staged;
  EXPECT_EQ(staged, readFile(root + "/configurations/dev/custom.yaml"));
}

TEST_F(PrecommitRepair, ValidMacPassesUnchangedAfterARefresh) {
  stage("configurations/dev/custom.yaml", kEncrypted);
  stage("docs/custom.yaml", kPlain);  // no creation rule covers it
  auto r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Pre-commit check passed (2 staged file(s)).\n");
  EXPECT_EQ(broker.requestCount(kBrokerPath), 1);
  // Both files count towards the total of 2, but only the one under configurations/ reaches sops,
  // and a valid MAC needs no second call.
  EXPECT_EQ(sopsCalls(), (std::vector<std::string>{"--config " + copy() +
                                                   " --decrypt -- configurations/dev/custom.yaml token=expected"}));
  EXPECT_EQ(mustRun(root, "git", {"show", ":configurations/dev/custom.yaml"}), kEncrypted);
}

// A repair does not end the check. The edited .sops.yaml still refuses the commit with status 1,
// and the warning stands before the refusal because the file has been repaired and staged by then.
TEST_F(PrecommitRepair, RepairedFileStillMeetsTheProtectedGlobs) {
  stage("configurations/dev/custom.yaml", kBrokenMac);
  stage(".sops.yaml",
        "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/gitops-sops\n"
        "# changed\n");
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kWarn + "configurations/dev/custom.yaml: invalid SOPS MAC \u2014 repaired and re-staged.\n" + kDie +
                       "The following files must not be edited:\n  - .sops.yaml\n");
}

TEST_F(PrecommitRepair, RejectedSessionStopsBeforeSops) {
  broker.serve(kBrokerPath, 401, "expired");
  stage("configurations/dev/custom.yaml", kBrokenMac);
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kDie + "session expired \u2014 run: velk secrets login\n");
  EXPECT_FALSE(fs::exists(dir.path + "/sops.log"));
  EXPECT_EQ(readFile(root + "/configurations/dev/custom.yaml"), kBrokenMac);
}

// The dev file could be repaired and its path sorts first, yet it stays as it was. All files must
// therefore be read before the first repair begins, or a refused commit would leave some of them
// changed.
TEST_F(PrecommitRepair, UnreadableBySopsStopsBeforeAnyRepair) {
  stage("configurations/dev/custom.yaml", kBrokenMac);
  stage("configurations/prod/custom.yaml", "api:\n  key: ENC[abc]\n");  // values without metadata
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kDie + "configurations/prod/custom.yaml: Error: sops metadata not found\n");
  EXPECT_EQ(readFile(root + "/configurations/dev/custom.yaml"), kBrokenMac);
}

TEST_F(PrecommitRepair, InterruptDuringTheRepairLeavesTheStagedCiphertext) {
  // A key typed on the terminal reaches the whole group; otherwise the
  // signal goes to velk alone.
  const Interrupt interrupts[] = {{"ctrl-c", SIGINT, true},
                                  {"sigterm to velk alone", SIGTERM, false},
                                  {"sigquit to velk alone", SIGQUIT, false},
                                  {"ctrl-backslash", SIGQUIT, true}};
  // Staged once for all four rounds. Each interrupted repair must leave index and working tree
  // untouched, so every round starts from the same state.
  stage("configurations/dev/custom.yaml", kBrokenMac);
  std::string tmp = dir.sub("tmp");
  // Core files as large as they come: a quit must still leave none.
  struct rlimit oldCore {};
  ::getrlimit(RLIMIT_CORE, &oldCore);
  // Raises the soft limit to the hard limit, which needs no privilege. velk and its child
  // processes inherit it.
  struct rlimit allCore = {oldCore.rlim_max, oldCore.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allCore), 0);
  for (const auto& i : interrupts) {
    // A file of its own for each round, since the process id left by the round before would end
    // the wait at once.
    std::string started = dir.path + "/started-" + i.name;
    // The delay applies to the encryption, the step during which the decrypted copy lies under
    // TMPDIR. A signal at that moment tests the cleanup that matters.
    VelkEnv e = env({{"VELK_FAKE_SOPS_DELAY", "5"},
                     {"VELK_FAKE_SOPS_DELAY_ON", "encrypt"},
                     {"VELK_FAKE_SOPS_STARTED", started},
                     {"TMPDIR", tmp}});
    TerminalVelk velk({"git", "pre-commit", "check"}, e);
    // velk's process id, once the stand-in's encryption is waiting.
    pid_t pid = waitForPid(started);
    ASSERT_GT(pid, 0) << velk.output();
    deliver(i, velk, pid);
    // The expected status is 130 for SIGINT, 143 for SIGTERM and 131 for SIGQUIT.
    EXPECT_EQ(velk.wait(), 128 + i.signal) << i.name << velk.output();
    // Neither the working tree nor the index holds plaintext, and no
    // decrypted copy is left anywhere.
    EXPECT_EQ(readFile(root + "/configurations/dev/custom.yaml"), kBrokenMac) << i.name;
    EXPECT_EQ(mustRun(root, "git", {"show", ":configurations/dev/custom.yaml"}), kBrokenMac) << i.name;
    // "A" in the first column and a blank in the second mean newly staged and unchanged since.
    // With --untracked-files=all, a stray file in the repository would add a line of its own.
    EXPECT_EQ(mustRun(root, "git", {"status", "--porcelain", "--untracked-files=all"}),
              "A  configurations/dev/custom.yaml\n")
        << i.name;
    EXPECT_TRUE(fs::is_empty(tmp)) << i.name;
    // The search covers the repository, which is velk's working directory, as well as the home and
    // the temporary folder.
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
      EXPECT_FALSE(e.path().filename().string().starts_with("core")) << i.name << " " << e.path();
  }
  ::setrlimit(RLIMIT_CORE, &oldCore);
  // The next check repairs the file.
  auto r = check({{"TMPDIR", tmp}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(mustRun(root, "git", {"show", ":configurations/dev/custom.yaml"}).find("mac: ENC[ok]"), std::string::npos);
}

TEST_F(PrecommitRepair, TheRepairRemovesTheFoldersOfEndedRunsOnly) {
  std::string tmp = dir.sub("tmp");
  // A killed run's folder: its lock file is free. Another is held by a
  // process that still runs.
  for (std::string name : {"dead", "held"}) {
    writeFile(tmp + "/velk-sops-decrypt-" + name + "/custom.yaml", kPlain);
    writeFile(tmp + "/velk-sops-decrypt-" + name + "/.velk-owner.lock", "");
  }
  // A flock lock belongs to the open file, so it lasts until the close() after the check.
  // O_CLOEXEC keeps the descriptor out of the programs started meanwhile, so the test process
  // alone holds the lock.
  int lock = ::open((tmp + "/velk-sops-decrypt-held/.velk-owner.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  stage("configurations/dev/custom.yaml", kBrokenMac);
  auto r = check({{"TMPDIR", tmp}});
  ::close(lock);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  // One name left means that the dead folder is gone and that this run removed its own folder too.
  EXPECT_EQ(left, std::vector<std::string>{"velk-sops-decrypt-held"});
}

TEST_F(PrecommitRepair, AfterTheRepairGitHooksNeverSeeTheToken) {
  // Nothing of the test's own environment may pass for a leak.
  ScopedEnv scoped;
  scoped.set("VAULT_TOKEN", "");
  // Setting the variable to empty is not enough: `${VAULT_TOKEN-<unset>}` prints <unset> only when
  // the variable does not exist at all.
  platform::unsetEnv("VAULT_TOKEN");
  std::string remote = dir.sub("remote.git");
  mustRun(remote, "git", {"init", "-q", "--bare"});
  mustRun(root, "git", {"remote", "add", "origin", remote});
  std::string seen = dir.path + "/hooks.log";
  auto hook = [&](const std::string& hooks, const std::string& name) {
    writeFile(hooks + "/" + name,
              "#!/bin/sh\n# Notes whether the OpenBao token reached this hook.\nprintf '%s %s\\n' " + name +
                  " \"${VAULT_TOKEN-<unset>}\" >>'" + seen + "'\n");
    // Git skips a hook that is not executable, and the log would then lack its line.
    fs::permissions(hooks + "/" + name, fs::perms::owner_all);
  };
  for (std::string name : {"commit-msg", "post-commit", "pre-push"}) hook(root + "/.git/hooks", name);
  // This hook belongs to the bare remote. A push to a local path starts the receiving side as a
  // child process, which inherits the environment and could see the token as well.
  hook(remote + "/hooks", "pre-receive");
  stage("configurations/dev/custom.yaml", kBrokenMac);

  auto r = runVelk({"git", "auto-commit", "-m", "rotate the api key"}, env({{"TMPDIR", dir.sub("tmp")}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("repaired and re-staged"), std::string::npos) << r.err;
  // The lines follow git's own order, and one line per hook shows that there was exactly one
  // commit and one push.
  EXPECT_EQ(readFile(seen), "commit-msg <unset>\npost-commit <unset>\npre-push <unset>\npre-receive <unset>\n");
  // sops still got the fresh token, in every call.
  auto calls = sopsCalls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_TRUE(call.ends_with(" token=expected")) << call;
  // The branch is asked for instead of assumed, so the test does not depend on the name that a new
  // repository's branch gets.
  std::string branch(base::trimSpace(mustRun(root, "git", {"rev-parse", "--abbrev-ref", "HEAD"})));
  EXPECT_NE(mustRun(remote, "git", {"show", branch + ":configurations/dev/custom.yaml"}).find("mac: ENC[ok]"),
            std::string::npos);
}

// The same plain text passes under docs/ in ValidMacPassesUnchangedAfterARefresh, because no rule
// covers that path. Here the refusal comes first of all, before the broker is asked for a token.
TEST_F(PrecommitRepair, PlaintextUnderACreationRuleIsRefused) {
  stage("configurations/prod/custom.yaml", kPlain);
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kDie +
                       "These staged files must be SOPS-encrypted (a .sops.yaml creation rule covers them):\n"
                       "  - configurations/prod/custom.yaml\n"
                       "Run: velk secrets encrypt <file>, then git add <file>\n");
  EXPECT_EQ(broker.requestCount(kBrokerPath), 0);
  EXPECT_FALSE(fs::exists(dir.path + "/sops.log"));
}

// The staged file is valid and the edited one is not. Staging a repair would carry the hand edit
// into the commit, so the check stops after its first decrypt and leaves both versions alone.
TEST_F(PrecommitRepair, UnstagedEditIsNeverStagedByTheRepair) {
  stage("configurations/dev/custom.yaml", kEncrypted);
  // A hand edit after staging: the working-tree copy no longer has a valid MAC.
  writeFile(root + "/configurations/dev/custom.yaml", kBrokenMac);
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kDie +
                       "invalid SOPS MAC in files with unstaged changes; the repair would stage those changes too:\n"
                       "  - configurations/dev/custom.yaml\n"
                       "Stage the changes (git add <file>) or drop them (git restore <file>), then commit again\n");
  EXPECT_EQ(mustRun(root, "git", {"show", ":configurations/dev/custom.yaml"}), kEncrypted);
  EXPECT_EQ(readFile(root + "/configurations/dev/custom.yaml"), kBrokenMac);
  EXPECT_EQ(sopsCalls(), (std::vector<std::string>{"--config " + copy() +
                                                   " --decrypt -- configurations/dev/custom.yaml token=expected"}));
}

}  // namespace
}  // namespace velk::test

#endif
