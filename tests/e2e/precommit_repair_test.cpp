// The pre-commit check on staged encrypted custom.yaml files with a stored
// login: the session is refreshed at a loopback token broker, the sops
// stand-in of tests/fakes validates, and a broken MAC is repaired and staged
// again before the check goes on.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "support/release_server.h"
#include "support/support.h"
#include "support/terminal.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;

const std::string kOK = "\xE2\x9C\x85 ";
const std::string kErr = "\xE2\x9D\x8C ";
const std::string kWarn = "\xE2\x9A\xA0\xEF\xB8\x8F ";
const std::string kDash = "\xE2\x80\x94";

const std::string kBrokerPath = "/my/organizations/org-7/gitops-secrets/openbao-token";
const std::string kFreshToken = "s.precommit-fresh-token";

const std::string kPlain = "api:\n  key: abc123\n";
const std::string kEncrypted = "api:\n  key: ENC[abc123]\nsops:\n    mac: ENC[ok]\n    version: 3.9.4\n";
const std::string kBrokenMac = "api:\n  key: ENC[abc123]\nsops:\n    mac: ENC[broken]\n    version: 3.9.4\n";

// The GitOps repository with one commit, a logged-in developer and the
// broker.
class PrecommitRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.sub("gitops-configuration");
    home = dir.sub("home");
    gitInit(root);
    writeFile(root + "/.sops.yaml",
              "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/gitops-sops\n");
    writeFile(root + "/README.md", "values\n");
    mustRun(root, "git", {"add", ".sops.yaml", "README.md"});
    mustRun(root, "git", {"commit", "-q", "-m", "initial"});
    writeFile(home + "/.config/velk/gitops-sops-credentials.json",
              R"({"backendUrl": ")" + broker.url("") +
                  R"(", "accessToken": "access", "organizationId": "org-7", "organizationSlug": "acme",)"
                  R"( "openbaoAddr": "http://127.0.0.1:1", "openbaoToken": "s.old", "openbaoNamespace": "ns"})");
    fs::permissions(home + "/.config/velk/gitops-sops-credentials.json",
                    fs::perms::owner_read | fs::perms::owner_write);
    broker.serve(kBrokerPath, 200,
                 R"({"openbaoAddr": "http://127.0.0.1:8200", "token": ")" + kFreshToken +
                     R"(", "openbaoNamespace": "acme-ns"})");
  }

  void stage(const std::string& rel, const std::string& content) {
    writeFile(root + "/" + rel, content);
    mustRun(root, "git", {"add", rel});
  }

  velk::test::Run check() {
    VelkEnv e;
    e.cwd = root;
    e.home = home;
    e.env = {{"VELK_FAKE_LOG", dir.path + "/sops.log"}, {"VELK_FAKE_SOPS_TOKEN", kFreshToken}};
    return runVelk({"git", "pre-commit", "check"}, e);
  }

  std::vector<std::string> sopsCalls() const {
    std::vector<std::string> calls;
    for (const auto& line : base::splitLines(readFile(dir.path + "/sops.log"))) {
      auto fields = base::split(line, '\t');
      calls.push_back(fields.at(1) + " " + fields.at(4));
    }
    return calls;
  }
  std::string copy() const { return home + "/.cache/velk/sops-config/gitops-configuration.sops.yaml"; }

  TempDir dir;
  ReleaseServer broker;
  std::string root, home;
};

TEST_F(PrecommitRepair, BrokenMacIsRepairedAndStagedAgain) {
  stage("configurations/dev/custom.yaml", kBrokenMac);
  auto r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kWarn + "configurations/dev/custom.yaml: invalid SOPS MAC " + kDash + " repaired and re-staged.\n" +
                       kOK + "Pre-commit check passed (1 staged file(s)).\n");
  EXPECT_EQ(broker.requestCount(kBrokerPath), 1);
  const std::string rel = " -- configurations/dev/custom.yaml token=expected";
  auto calls = sopsCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "--config " + copy() + " --decrypt" + rel);
  EXPECT_EQ(calls[1], "--config " + copy() + " --decrypt --ignore-mac" + rel);
  // The decrypted YAML never went back into the repository: sops encrypted a
  // private copy under the repository file's name.
  const std::string head = "--config " + copy() + " --encrypt --filename-override=configurations/dev/custom.yaml -- /";
  EXPECT_TRUE(calls[2].starts_with(head) && calls[2].ends_with("/custom.yaml token=expected")) << calls[2];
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
  EXPECT_EQ(sopsCalls(), (std::vector<std::string>{"--config " + copy() +
                                                   " --decrypt -- configurations/dev/custom.yaml token=expected"}));
  EXPECT_EQ(mustRun(root, "git", {"show", ":configurations/dev/custom.yaml"}), kEncrypted);
}

TEST_F(PrecommitRepair, RepairedFileStillMeetsTheProtectedGlobs) {
  stage("configurations/dev/custom.yaml", kBrokenMac);
  stage(".sops.yaml",
        "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/gitops-sops\n"
        "# changed\n");
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kWarn + "configurations/dev/custom.yaml: invalid SOPS MAC " + kDash + " repaired and re-staged.\n" +
                       kErr + "The following files must not be edited:\n  - .sops.yaml\n");
}

TEST_F(PrecommitRepair, RejectedSessionStopsBeforeSops) {
  broker.serve(kBrokerPath, 401, "expired");
  stage("configurations/dev/custom.yaml", kBrokenMac);
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr + "session expired " + kDash + " run: velk secrets login\n");
  EXPECT_FALSE(fs::exists(dir.path + "/sops.log"));
  EXPECT_EQ(readFile(root + "/configurations/dev/custom.yaml"), kBrokenMac);
}

TEST_F(PrecommitRepair, UnreadableBySopsStopsBeforeAnyRepair) {
  stage("configurations/dev/custom.yaml", kBrokenMac);
  stage("configurations/prod/custom.yaml", "api:\n  key: ENC[abc]\n");  // values without metadata
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr + "configurations/prod/custom.yaml: Error: sops metadata not found\n");
  EXPECT_EQ(readFile(root + "/configurations/dev/custom.yaml"), kBrokenMac);
}

// The process id of velk once the stand-in's encryption is waiting.
pid_t waitForSlowEncryption(const std::string& file) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
      auto words = base::split(base::splitLines(readFile(file)).at(0), ' ');
      if (words.size() == 2) return static_cast<pid_t>(std::stol(words[1]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "sops never started encrypting";
  return -1;
}

TEST_F(PrecommitRepair, InterruptDuringTheRepairLeavesTheStagedCiphertext) {
  struct Interrupt {
    std::string name;
    int signal;
  };
  const Interrupt interrupts[] = {{"ctrl-c", SIGINT}, {"sigterm to velk alone", SIGTERM}};
  stage("configurations/dev/custom.yaml", kBrokenMac);
  std::string tmp = dir.sub("tmp");
  for (const auto& i : interrupts) {
    std::string started = dir.path + "/started-" + std::to_string(i.signal);
    VelkEnv e;
    e.cwd = root;
    e.home = home;
    e.env = {
        {"VELK_FAKE_LOG", dir.path + "/sops.log"}, {"VELK_FAKE_SOPS_TOKEN", kFreshToken}, {"VELK_FAKE_SOPS_DELAY", "5"},
        {"VELK_FAKE_SOPS_DELAY_ON", "encrypt"},    {"VELK_FAKE_SOPS_STARTED", started},   {"TMPDIR", tmp}};
    TerminalVelk velk({"git", "pre-commit", "check"}, e);
    pid_t pid = waitForSlowEncryption(started);
    ASSERT_GT(pid, 0) << velk.output();
    if (i.signal == SIGINT) {
      velk.interrupt();
    } else {
      ASSERT_EQ(::kill(pid, i.signal), 0);
    }
    EXPECT_EQ(velk.wait(), 128 + i.signal) << i.name << velk.output();
    // Neither the working tree nor the index holds plaintext, and no
    // decrypted copy is left anywhere.
    EXPECT_EQ(readFile(root + "/configurations/dev/custom.yaml"), kBrokenMac) << i.name;
    EXPECT_EQ(mustRun(root, "git", {"show", ":configurations/dev/custom.yaml"}), kBrokenMac) << i.name;
    EXPECT_EQ(mustRun(root, "git", {"status", "--porcelain", "--untracked-files=all"}),
              "A  configurations/dev/custom.yaml\n")
        << i.name;
    EXPECT_TRUE(fs::is_empty(tmp)) << i.name;
  }
}

TEST_F(PrecommitRepair, PlaintextUnderACreationRuleIsRefused) {
  stage("configurations/prod/custom.yaml", kPlain);
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr +
                       "These staged files must be SOPS-encrypted (a .sops.yaml creation rule covers them):\n"
                       "  - configurations/prod/custom.yaml\n"
                       "Run: velk secrets encrypt <file>, then git add <file>\n");
  EXPECT_EQ(broker.requestCount(kBrokerPath), 0);
  EXPECT_FALSE(fs::exists(dir.path + "/sops.log"));
}

TEST_F(PrecommitRepair, UnstagedEditIsNeverStagedByTheRepair) {
  stage("configurations/dev/custom.yaml", kEncrypted);
  // A hand edit after staging: the working-tree copy no longer has a valid MAC.
  writeFile(root + "/configurations/dev/custom.yaml", kBrokenMac);
  auto r = check();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr +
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
