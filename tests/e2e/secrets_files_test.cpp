// `secrets view|edit|repair|encrypt` as a developer meets them: the built
// binary in a workspace with a GitOps checkout, a stored login, a token
// broker on loopback that hands out a fresh OpenBao token, the sops
// stand-in of tests/fakes and a stand-in editor.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/strings.h"
#include "support/console_lines.h"
#include "support/process_watch.h"
#include "support/release_server.h"
#include "support/support.h"
#include "support/terminal.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;

// The organization id in this path must equal the one that SetUp() and login() write, or velk
// would ask for a path the broker does not serve.
const std::string kBrokerPath = "/my/organizations/org-1/gitops-secrets/openbao-token";
// The three tokens differ so that a leak found by expectNoTokens() names its source, and so that
// sops being given the stored token instead of the fresh one is noticed.
const std::string kStoredToken = "s.stored-openbao-token";
const std::string kFreshToken = "s.fresh-openbao-token";
const std::string kAccessToken = "access-token-value";

const std::string kPlain = "db:\n  password: hunter2\n  user: app\n";
const std::string kEncrypted =
    "db:\n  password: ENC[hunter2]\n  user: ENC[app]\nsops:\n    mac: ENC[ok]\n    version: 3.9.4\n";
const std::string kBrokenMac =
    "db:\n  password: ENC[hunter2]\n  user: ENC[app]\nsops:\n    mac: ENC[broken]\n    version: 3.9.4\n";

// Ctrl+C or Ctrl+\ on velk's terminal (the whole foreground group), a
// terminate or quit sent to velk alone, the terminal hanging up (the whole
// group).
const Interrupt kInterrupts[] = {{"ctrl-c", SIGINT, true},
                                 {"sigterm", SIGTERM, false},
                                 {"sighup", SIGHUP, true},
                                 {"sigquit", SIGQUIT, false},
                                 {"ctrl-backslash", SIGQUIT, true}};

// Core files as large as they come for everything started meanwhile: the
// quit signal would leave one in velk's working directory (core_pattern
// "core") if velk let it.
class UnlimitedCoreFiles {
 public:
  UnlimitedCoreFiles() {
    ::getrlimit(RLIMIT_CORE, &old_);
    // The soft limit is raised to the hard one, which needs no privilege. Child processes inherit
    // it, so the object must exist before velk is started.
    struct rlimit all = {old_.rlim_max, old_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_CORE, &all), 0);
  }
  // The limit belongs to the whole test process; putting it back keeps later tests unaffected.
  ~UnlimitedCoreFiles() { ::setrlimit(RLIMIT_CORE, &old_); }

 private:
  struct rlimit old_ {};
};

// Files named core* anywhere below dir.
std::vector<std::string> coreFiles(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // A folder that cannot be opened yields the end iterator and so an empty list. The prefix test
  // also catches names with a process id appended, such as core.1234.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().starts_with("core")) found.push_back(it->path().string());
  return found;
}

// W/local-configuration/.halcyra/workspace.json makes W the workspace root;
// W/gitops-configuration is the GitOps checkout, W/app another repository.
class SecretsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = dir.sub("workspace");
    home = dir.sub("home");
    tmp = dir.sub("tmp");
    gitops = dir.sub("workspace/gitops-configuration");
    app = dir.sub("workspace/app");
    // Both folders become repositories of their own, because a relative argument is looked up at
    // the top of the repository velk runs in as well as below the workspace root.
    gitInit(gitops);
    gitInit(app);
    writeFile(ws + "/local-configuration/.halcyra/workspace.json",
              R"({"project": {"id": "p1", "name": "Demo"}, "organization": {"id": "org-1", "slug": "acme"},)"
              R"( "halcyra": {"backendUrl": ")" +
                  broker.url("") + R"("}})");
    // The transit address is given only as a relative key path. velk completes it in its own copy
    // of this file with the address the broker names, as the log line in the first view test
    // shows.
    writeFile(gitops + "/.sops.yaml",
              "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/gitops-sops\n");
    custom = gitops + "/configurations/dev/custom.yaml";
    writeFile(custom, kEncrypted);
    // The address ends in a slash on purpose: the transit address built from it must still have
    // just one slash before v1.
    broker.serve(kBrokerPath, 200,
                 R"({"openbaoAddr": "http://127.0.0.1:8200/", "token": ")" + kFreshToken +
                     R"(", "openbaoNamespace": "acme-ns"})");
    editor = dir.path + "/editor";
    // The empty loop leaves the last argument in $last, so options ahead of the file name do no
    // harm. ${VAULT_TOKEN-<unset>} tells an unset variable from an empty one, and that log is
    // written only when a test sets EDITOR_ENV_LOG. The line is appended even when the script is
    // told to fail.
    writeFile(editor,
              "#!/bin/sh\n"
              "# Stand-in for a text editor: logs its arguments, appends a line to the\n"
              "# file it gets last, exits with $EDITOR_EXIT.\n"
              "printf '%s\\n' \"$*\" >>\"$EDITOR_LOG\"\n"
              "[ -z \"$EDITOR_ENV_LOG\" ] || printf 'token=%s\\n' \"${VAULT_TOKEN-<unset>}\" >>\"$EDITOR_ENV_LOG\"\n"
              "for last; do :; done\n"
              "printf 'added: by-editor\\n' >>\"$last\"\n"
              "exit \"${EDITOR_EXIT:-0}\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    login();
  }

  void login() {
    std::string path = userConfigDir(home) + "/velk/gitops-sops-credentials.json";
    // The stored address, token and namespace all differ from what the broker hands out. A sops
    // call made with the old session would therefore stand out in the log.
    writeFile(path, R"({"backendUrl": ")" + broker.url("") + R"(", "accessToken": ")" + kAccessToken +
                        R"(", "organizationId": "org-1", "organizationSlug": "acme",)"
                        R"( "openbaoAddr": "http://127.0.0.1:1", "openbaoToken": ")" +
                        kStoredToken + R"(", "openbaoNamespace": "old-ns"})");
    // The file holds tokens, so it gets the owner-only mode 0600.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }

  VelkEnv env(const std::string& cwd) const {
    VelkEnv e;
    e.cwd = cwd;
    e.home = home;
    e.env = {{"VELK_FAKE_LOG", dir.path + "/sops.log"},
             {"VELK_FAKE_SOPS_TOKEN", kFreshToken},
             {"EDITOR", editor},
             {"VISUAL", ""},
             {"EDITOR_LOG", dir.path + "/editor.log"},
             {"EDITOR_EXIT", "0"},
             {"TMPDIR", tmp},
             {"XDG_RUNTIME_DIR", ""},
             {"VAULT_ADDR", ""},
             {"VAULT_TOKEN", ""}};
    return e;
  }

  velk::test::Run velk(const std::vector<std::string>& args, const std::string& cwd) { return runVelk(args, env(cwd)); }
  velk::test::Run velk(const std::vector<std::string>& args, VelkEnv e) { return runVelk(args, e); }

  // Tests that expect no sops call rely on this being empty when the log was never written.
  std::vector<std::string> sopsLog() const { return base::splitLines(readFile(dir.path + "/sops.log")); }
  std::vector<std::string> sopsCalls() const {
    std::vector<std::string> calls;
    // Fields in a log line are separated by tabs: the program's name comes first, its arguments
    // second. at() throws on a line without a second field, which fails the test instead of
    // passing over a malformed log.
    for (const auto& line : sopsLog()) calls.push_back(base::split(line, '\t').at(1));
    return calls;
  }
  // The copy of .sops.yaml lies in the user's cache and is named after the checkout folder, so the
  // repository's own file stays as it is.
  std::string copy() const { return userCacheDir(home) + "/velk/sops-config/gitops-configuration.sops.yaml"; }
  std::vector<std::string> tmpFiles() const { return listDir(tmp); }
  static std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order; sorting lets callers compare the result with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // sops waits in its encryption until interrupted; the stand-in names
  // velk's process id when it starts waiting.
  VelkEnv slowEncryption(const std::string& started) const {
    auto e = env(gitops);
    e.env["VELK_FAKE_SOPS_DELAY"] = "5";
    // Only encryption waits. An edit thus gets through decryption and the editor first and is
    // caught while it writes the result back.
    e.env["VELK_FAKE_SOPS_DELAY_ON"] = "encrypt";
    e.env["VELK_FAKE_SOPS_STARTED"] = started;
    return e;
  }
  void expectNoTokens(const velk::test::Run& r) const {
    // Both streams are searched, since a token could slip out in an error message as easily as in
    // the output.
    for (const auto& t : {kStoredToken, kFreshToken, kAccessToken}) {
      EXPECT_EQ(r.out.find(t), std::string::npos) << t;
      EXPECT_EQ(r.err.find(t), std::string::npos) << t;
    }
  }

  // Members are destroyed in reverse order, so the broker is gone before the folder is removed.
  TempDir dir;
  ReleaseServer broker;
  std::string ws, home, tmp, gitops, app, custom, editor;
};

TEST_F(SecretsFiles, ViewFromAnotherRepositoryFindsTheFileBelowTheWorkspaceRoot) {
  // The path starts at the workspace root although velk runs in the app repository, which has no
  // such file.
  auto r = velk({"secrets", "view", "gitops-configuration/configurations/dev/custom.yaml"}, app);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPlain);
  EXPECT_EQ(r.err, "");
  expectNoTokens(r);
  EXPECT_EQ(broker.requestCount(kBrokerPath), 1);
  // sops got the fresh token, in the sops root, with the patched copy.
  ASSERT_EQ(sopsLog().size(), 1u);
  // The argument has become relative to the GitOps checkout, which is also the working directory
  // of sops, so that the path_regex in .sops.yaml applies to it. Address and namespace are the
  // broker's, not the stored ones.
  EXPECT_EQ(sopsLog()[0], "sops\t--config " + copy() + " --decrypt -- configurations/dev/custom.yaml\tcwd=" + gitops +
                              "\tvault_addr=http://127.0.0.1:8200/\ttoken=expected\tnamespace=acme-ns\ttransit="
                              "http://127.0.0.1:8200/v1/transit/keys/gitops-sops\tfile=configurations/dev/custom.yaml");
}

TEST_F(SecretsFiles, RelativeArgumentsAreResolvedAgainstTheTwoRootsOnly) {
  writeFile(app + "/sub/local.yaml", kPlain);
  writeFile(app + "/top.yaml", "top: 1\n");
  struct Case {
    std::string cwd, arg, out, err;
    int status;
  };
  // Each case names the current directory, the argument and what view must print. The last one
  // shows that the GitOps checkout is no root by itself: from app, its files need the
  // gitops-configuration/ prefix.
  const Case cases[] = {
      // The repository's top level when the workspace root does not have it.
      {gitops + "/configurations/dev", "configurations/dev/custom.yaml", kPlain, "", 0},
      {app + "/sub", "top.yaml", "top: 1\n", "", 0},
      // Never the current directory itself.
      {app + "/sub", "local.yaml", "", kDie + "file not found: local.yaml\n", 1},
      {app, "configurations/dev/custom.yaml", "", kDie + "file not found: configurations/dev/custom.yaml\n", 1},
  };
  for (const auto& c : cases) {
    auto r = velk({"secrets", "view", c.arg}, c.cwd);
    EXPECT_EQ(r.status, c.status) << c.cwd << " " << c.arg;
    EXPECT_EQ(r.out, c.out) << c.cwd << " " << c.arg;
    EXPECT_EQ(r.err, c.err) << c.cwd << " " << c.arg;
  }
}

TEST_F(SecretsFiles, AbsolutePathIsPassedOnUnchecked) {
  std::string missing = gitops + "/configurations/dev/missing.yaml";
  auto r = velk({"secrets", "view", missing}, app);
  EXPECT_EQ(r.status, 1);
  // The message is that of the failed open, not the "file not found" which a relative argument
  // gets when neither root has it.
  EXPECT_EQ(r.err, kDie + "open " + missing + ": no such file or directory\n");
  // The file is read only after the session was refreshed.
  EXPECT_EQ(broker.requestCount(kBrokerPath), 1);
}

TEST_F(SecretsFiles, PlainFileIsShownAsItIsAfterARefresh) {
  // The missing newline at the end shows that the content is passed through byte for byte.
  writeFile(gitops + "/configurations/dev/notes.yaml", "a: 1\nno final newline");
  auto r = velk({"secrets", "view", "configurations/dev/notes.yaml"}, gitops);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a: 1\nno final newline");
  EXPECT_EQ(broker.requestCount(kBrokerPath), 1);
  // A file without a sops block is printed without sops, even though the session was refreshed for
  // it.
  EXPECT_TRUE(sopsLog().empty());
}

TEST_F(SecretsFiles, GeneratedValuesAreRefusedExceptForViewing) {
  std::string generated = gitops + "/configurations/dev/generated.yaml";
  writeFile(generated, "replicas: 2\n");
  // All three commands would write to the file, which is why they are refused while viewing is
  // not.
  for (std::string cmd : {"edit", "repair", "encrypt"}) {
    auto r = velk({"secrets", cmd, "configurations/dev/generated.yaml"}, gitops);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err,
              kDie + generated + " is managed by the Halcyra \u2014 use custom.yaml for manual secret overrides\n")
        << cmd;
  }
  // Wherever it lies; letter case counts.
  writeFile(app + "/generated.yaml", "x: 1\n");
  // The app repository is not the GitOps checkout, so the refusal depends on the file's name
  // alone.
  EXPECT_EQ(velk({"secrets", "encrypt", app + "/generated.yaml"}, app).status, 1);
  writeFile(gitops + "/configurations/dev/Generated.yaml", "x: 1\n");
  // Encrypting goes through here, because only the exact spelling generated.yaml is held back.
  EXPECT_EQ(velk({"secrets", "encrypt", "configurations/dev/Generated.yaml"}, gitops).status, 0);
  EXPECT_EQ(readFile(generated), "replicas: 2\n");

  auto view = velk({"secrets", "view", "configurations/dev/generated.yaml"}, gitops);
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.out, "replicas: 2\n");
}

TEST_F(SecretsFiles, RepairReportsValidThenRepaired) {
  std::string broken = gitops + "/configurations/prod/custom.yaml";
  writeFile(broken, kBrokenMac);
  std::string plain = gitops + "/configurations/dev/plain.yaml";
  writeFile(plain, kPlain);
  // The arguments cover the three outcomes in turn: an intact file, a file that was never
  // encrypted and a broken one.
  auto r = velk({"secrets", "repair", "configurations/dev/custom.yaml", "configurations/dev/plain.yaml",
                 "configurations/prod/custom.yaml"},
                gitops);
  EXPECT_EQ(r.status, 0) << r.err;
  // A valid file is reported by its base name, a repaired one by its full path. A file without a
  // sops block counts as valid.
  EXPECT_EQ(r.err, kOK + "custom.yaml \u2014 SOPS MAC is valid.\n" + kOK + "plain.yaml \u2014 SOPS MAC is valid.\n" +
                       kOK + "Repaired SOPS MAC in " + broken + "\n");
  expectNoTokens(r);
  // One refresh serves the whole command, however many files it is given.
  EXPECT_EQ(broker.requestCount(kBrokerPath), 1);
  EXPECT_EQ(readFile(custom), kEncrypted);
  EXPECT_EQ(readFile(plain), kPlain);
  std::string repaired = readFile(broken);
  EXPECT_NE(repaired.find("mac: ENC[ok]"), std::string::npos) << repaired;
  // Viewing with the full path proves that the repaired file decrypts to the same values as
  // before.
  EXPECT_EQ(velk({"secrets", "view", broken}, gitops).out, kPlain);
}

TEST_F(SecretsFiles, RepairStopsAtTheFirstFailure) {
  std::string broken = gitops + "/configurations/prod/custom.yaml";
  writeFile(broken, kBrokenMac);
  auto r = velk({"secrets", "repair", "configurations/dev/custom.yaml", "configurations/dev/nope.yaml",
                 "configurations/prod/custom.yaml"},
                gitops);
  EXPECT_EQ(r.status, 1);
  // The success line for the first file precedes the error, so files are checked one after another
  // and not all up front. The third is never reached and keeps its broken MAC.
  EXPECT_EQ(r.err,
            kOK + "custom.yaml \u2014 SOPS MAC is valid.\n" + kDie + "file not found: configurations/dev/nope.yaml\n");
  EXPECT_EQ(readFile(broken), kBrokenMac);
}

TEST_F(SecretsFiles, EncryptShowsSopsOwnRefusal) {
  std::string plain = gitops + "/configurations/dev/new.yaml";
  writeFile(plain, kPlain);
  // The third file does not exist, yet no message mentions it: the command ends at the second one,
  // which sops refuses.
  auto r = velk({"secrets", "encrypt", "configurations/dev/new.yaml", "configurations/dev/custom.yaml",
                 "configurations/dev/later.yaml"},
                gitops);
  EXPECT_EQ(r.status, 1);
  // What sops itself said stands between velk's own lines, so the reader learns the cause and not
  // just the exit status.
  EXPECT_EQ(r.err, kOK + "Encrypted " + plain + "\n" +
                       "The file you have provided contains a top-level entry called 'sops'. This is generally due "
                       "to the file already being encrypted with SOPS.\n" +
                       kDie + "encrypt custom.yaml: exit status 1\n");
  std::string encrypted = readFile(plain);
  EXPECT_NE(encrypted.find("password: ENC[hunter2]"), std::string::npos) << encrypted;
  // The first file stays encrypted after the failure, and the refused one is left as it was.
  EXPECT_EQ(readFile(custom), kEncrypted);
}

TEST_F(SecretsFiles, EditRepairsABrokenMacBeforeEditing) {
  writeFile(custom, kBrokenMac);
  auto e = env(gitops);
  e.env["EDITOR_ENV_LOG"] = dir.path + "/editor-env.log";
  auto r = velk({"secrets", "edit", "configurations/dev/custom.yaml"}, e);
  EXPECT_EQ(r.status, 0) << r.err;
  // The repair is announced as a warning and the edit still goes on, so one command gives two
  // lines.
  EXPECT_EQ(r.err, kWarn + "Invalid SOPS MAC \u2014 custom.yaml was repaired before editing.\n" + kOK +
                       "Updated and re-encrypted " + custom + "\n");
  expectNoTokens(r);
  auto edits = base::splitLines(readFile(dir.path + "/editor.log"));
  ASSERT_EQ(edits.size(), 1u);
  // The editor is handed a copy in a private folder below TMPDIR, not the file in the repository.
  // The folder's suffix varies, so only its start is compared.
  EXPECT_TRUE(edits[0].starts_with(tmp + "/velk-sops-decrypt-")) << edits[0];
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_EQ(velk({"secrets", "view", custom}, gitops).out, kPlain + "added: by-editor\n");
  // The refreshed OpenBao token went to sops, never to the editor.
  EXPECT_EQ(readFile(dir.path + "/editor-env.log"), "token=<unset>\n");
  // The log covers the repair, the edit and the view above; each of those sops calls must have had
  // the fresh token.
  for (const auto& line : sopsLog()) EXPECT_NE(line.find("\ttoken=expected\t"), std::string::npos) << line;
}

TEST_F(SecretsFiles, EditWithAFailingEditorChangesNothing) {
  auto e = env(gitops);
  e.env["EDITOR_EXIT"] = "4";
  // EDITOR may hold options: the value is split into the program and its arguments, and the file
  // name comes last.
  e.env["EDITOR"] = editor + " --wait";
  auto r = velk({"secrets", "edit", "configurations/dev/custom.yaml"}, e);
  EXPECT_EQ(r.status, 1);
  // The editor's status 4 is given in the message, while velk itself exits with 1.
  EXPECT_EQ(r.err, kDie + "exit status 4\n");
  EXPECT_EQ(readFile(custom), kEncrypted);
  EXPECT_TRUE(tmpFiles().empty());
  auto edits = base::splitLines(readFile(dir.path + "/editor.log"));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(edits[0].starts_with("--wait " + tmp + "/velk-sops-decrypt-")) << edits[0];
}

TEST_F(SecretsFiles, RejectedAccessTokenStopsBeforeSops) {
  // Serving the same path again replaces the answer from SetUp(). The file is a plain one, so even
  // a command that could do without sops has to stop.
  broker.serve(kBrokerPath, 401, "token expired");
  writeFile(gitops + "/configurations/dev/plain.yaml", kPlain);
  for (std::string cmd : {"view", "edit", "repair", "encrypt"}) {
    auto r = velk({"secrets", cmd, "configurations/dev/plain.yaml"}, gitops);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_EQ(r.err, kDie + "session expired \u2014 run: velk secrets login\n") << cmd;
    expectNoTokens(r);
  }
  // Four commands make four requests: a rejected token is not tried a second time.
  EXPECT_EQ(broker.requestCount(kBrokerPath), 4);
  EXPECT_TRUE(sopsLog().empty());
  EXPECT_FALSE(fs::exists(dir.path + "/editor.log"));
  EXPECT_EQ(readFile(gitops + "/configurations/dev/plain.yaml"), kPlain);
}

TEST_F(SecretsFiles, NotLoggedIn) {
  fs::remove(userConfigDir(home) + "/velk/gitops-sops-credentials.json");
  for (std::string cmd : {"view", "edit", "repair", "encrypt"}) {
    auto r = velk({"secrets", cmd, "configurations/dev/custom.yaml"}, gitops);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, kDie + "not logged in \u2014 run: velk secrets login\n") << cmd;
  }
  // Without a stored login each command ends before it contacts the broker.
  EXPECT_EQ(broker.requestCount(kBrokerPath), 0);
  EXPECT_TRUE(sopsLog().empty());
}

TEST_F(SecretsFiles, InterruptWhileEditingLeavesNoDecryptedFile) {
  std::string waiting = dir.path + "/waiting-editor";
  // The order in the script matters: the swap file is written before the process id and the ready
  // message. Once the test has seen both, the swap file is sure to be there. $PPID is the process
  // that started the editor, which is velk.
  writeFile(waiting,
            "#!/bin/sh\n"
            "# Stand-in for an editor that keeps a swap file beside the file, as vim\n"
            "# does, and stays open until its input ends. A quit ends it without a\n"
            "# core file, as editors do.\n"
            "trap 'exit 1' QUIT\n"
            "printf 'swap\\n' >\"$(dirname \"$1\")/.$(basename \"$1\").swp\"\n"
            "echo \"EDITOR-READY $PPID\" >\"$EDITOR_STARTED\"\n"
            "echo EDITOR-READY\n"
            "read answer\n");
  fs::permissions(waiting, fs::perms::owner_all);
  UnlimitedCoreFiles cores;
  for (const auto& i : kInterrupts) {
    // Each round has its own file name, so a process id left by the round before cannot be taken
    // for the new one.
    std::string started = dir.path + "/editor-started-" + i.name;
    auto e = env(gitops);
    e.env["EDITOR"] = waiting;
    e.env["EDITOR_STARTED"] = started;
    TerminalVelk velkOnTerminal({"secrets", "edit", "configurations/dev/custom.yaml"}, e);
    ASSERT_TRUE(velkOnTerminal.waitFor("EDITOR-READY")) << velkOnTerminal.output();
    pid_t pid = waitForPid(started);
    ASSERT_GT(pid, 0);
    // The single entry is the private folder; the decrypted copy and the swap file both lie inside
    // it.
    EXPECT_EQ(tmpFiles().size(), 1u) << i.name;
    deliver(i, velkOnTerminal, pid);
    // The status follows the shell's convention: SIGINT is 2 and gives 130, SIGTERM 15 gives 143,
    // SIGHUP 1 gives 129 and SIGQUIT 3 gives 131.
    EXPECT_EQ(velkOnTerminal.wait(), 128 + i.signal) << i.name << velkOnTerminal.output();
    // Neither the decrypted copy nor the editor's swap file is left, nor a
    // core file holding them.
    EXPECT_TRUE(tmpFiles().empty()) << i.name;
    EXPECT_EQ(readFile(custom), kEncrypted) << i.name;
    EXPECT_EQ(coreFiles(dir.path), std::vector<std::string>{}) << i.name;
  }
  // After five interrupted runs an ordinary edit must still work, so nothing left behind may block
  // it.
  auto next = velk({"secrets", "edit", "configurations/dev/custom.yaml"}, gitops);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(velk({"secrets", "view", custom}, gitops).out, kPlain + "added: by-editor\n");
}

TEST_F(SecretsFiles, InterruptDuringReEncryptionKeepsTheCiphertextAndTheEdits) {
  UnlimitedCoreFiles cores;
  for (const auto& i : kInterrupts) {
    std::string started = dir.path + "/sops-started-" + i.name;
    TerminalVelk velkOnTerminal({"secrets", "edit", "configurations/dev/custom.yaml"}, slowEncryption(started));
    pid_t pid = waitForPid(started);
    ASSERT_GT(pid, 0) << velkOnTerminal.output();
    deliver(i, velkOnTerminal, pid);
    EXPECT_EQ(velkOnTerminal.wait(), 128 + i.signal) << i.name << velkOnTerminal.output();

    // The repository file is still the old ciphertext, with nothing beside it.
    EXPECT_EQ(readFile(custom), kEncrypted) << i.name;
    // A temporary file next to custom.yaml would show up here, and could end up in a commit.
    EXPECT_EQ(listDir(gitops + "/configurations/dev"), (std::vector<std::string>{"custom.yaml"})) << i.name;
    // The edits are kept owner-only outside the repository, and named.
    std::string out = velkOnTerminal.output();
    const std::string said = kDie + "re-encrypt custom.yaml: interrupted (your edits are kept in ";
    auto at = out.find(said);
    ASSERT_NE(at, std::string::npos) << i.name << out;
    auto end = out.find(")\n", at);
    ASSERT_NE(end, std::string::npos) << out;
    // The path is what lies between the announcement and the closing bracket: with said starting
    // at 10 and 60 long, and the bracket at 100, it is the 30 characters from 70.
    std::string kept = out.substr(at + said.size(), end - at - said.size());
    EXPECT_TRUE(kept.starts_with(tmp + "/velk-sops-edits-")) << kept;
    EXPECT_EQ(readFile(kept), kPlain + "added: by-editor\n") << i.name;
    EXPECT_EQ(modeOf(kept), 0600) << i.name;
    // Nothing else of the edit is left.
    EXPECT_EQ(tmpFiles(), (std::vector<std::string>{base::baseName(kept)})) << i.name;
    EXPECT_EQ(coreFiles(dir.path), std::vector<std::string>{}) << i.name;
    // Removed so that the next round again starts with an empty folder; its check expects only its
    // own kept file.
    fs::remove(kept);
  }
  auto next = velk({"secrets", "edit", "configurations/dev/custom.yaml"}, gitops);
  EXPECT_EQ(next.status, 0) << next.err;
}

TEST_F(SecretsFiles, InterruptDuringRepairKeepsTheCiphertext) {
  UnlimitedCoreFiles cores;
  for (const auto& i : kInterrupts) {
    // Written afresh in each round, because repair calls for re-encryption only when the MAC is
    // broken.
    writeFile(custom, kBrokenMac);
    std::string started = dir.path + "/sops-started-" + i.name;
    TerminalVelk velkOnTerminal({"secrets", "repair", "configurations/dev/custom.yaml"}, slowEncryption(started));
    pid_t pid = waitForPid(started);
    ASSERT_GT(pid, 0) << velkOnTerminal.output();
    deliver(i, velkOnTerminal, pid);
    EXPECT_EQ(velkOnTerminal.wait(), 128 + i.signal) << i.name << velkOnTerminal.output();
    EXPECT_NE(velkOnTerminal.output().find(kDie + "repair re-encrypt custom.yaml: interrupted\n"), std::string::npos)
        << i.name << velkOnTerminal.output();
    EXPECT_EQ(readFile(custom), kBrokenMac) << i.name;
    EXPECT_EQ(listDir(gitops + "/configurations/dev"), (std::vector<std::string>{"custom.yaml"})) << i.name;
    // Unlike an interrupted edit, a repair keeps no copy: nobody typed anything into it, and the
    // old ciphertext still holds every value.
    EXPECT_TRUE(tmpFiles().empty()) << i.name;
    EXPECT_EQ(coreFiles(dir.path), std::vector<std::string>{}) << i.name;
  }
  // Uninterrupted, the same repair goes through.
  auto r = velk({"secrets", "repair", "configurations/dev/custom.yaml"}, gitops);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(custom).find("mac: ENC[ok]"), std::string::npos);
}

TEST_F(SecretsFiles, EditRemovesPrivateDirectoriesThatEarlierRunsLeft) {
  // Neither of the two folders has a lock file, so their age is what tells them apart.
  std::string stale = tmp + "/velk-sops-decrypt-earlier";
  writeFile(stale + "/custom.yaml", kPlain);
  writeFile(stale + "/.custom.yaml.swp", "swap");
  std::string recent = tmp + "/velk-sops-decrypt-running";
  writeFile(recent + "/custom.yaml", kPlain);
  auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  // Set after the files were written, since creating a file in a folder renews the folder's
  // modification time.
  fs::last_write_time(stale, twoDaysAgo);

  auto r = velk({"secrets", "edit", "configurations/dev/custom.yaml"}, gitops);
  EXPECT_EQ(r.status, 0) << r.err;
  // An edit still open in another velk is left alone.
  EXPECT_EQ(tmpFiles(), (std::vector<std::string>{"velk-sops-decrypt-running"}));
}

// An editor that stays open until a line is typed on the terminal, then
// appends what it was given in $EDITOR_LINE.
std::string writeWaitingEditor(const std::string& path) {
  // Unlike the editor of the interrupt test, this one saves and exits normally once a line is
  // typed, so a test decides when the edit ends.
  writeFile(path,
            "#!/bin/sh\n"
            "# Stand-in for an editor left open: names velk's process id, waits for a\n"
            "# line, appends $EDITOR_LINE.\n"
            "echo \"EDITOR-READY $PPID\" >\"$EDITOR_STARTED\"\n"
            "echo EDITOR-READY\n"
            "read answer\n"
            "printf '%s\\n' \"$EDITOR_LINE\" >>\"$1\"\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST_F(SecretsFiles, KilledRunsLeaveNothingForLongWhileLiveEditsStay) {
  std::string waiting = writeWaitingEditor(dir.path + "/waiting-editor");
  // The name keeps the two sessions apart, both in the file that tells the process id and in the
  // line that ends up in the document.
  auto editing = [&](const std::string& name) {
    auto e = env(gitops);
    e.env["EDITOR"] = waiting;
    e.env["EDITOR_STARTED"] = dir.path + "/started-" + name;
    e.env["EDITOR_LINE"] = "by: " + name;
    return e;
  };
  // One edit is still open; another is killed outright, with its editor.
  TerminalVelk live({"secrets", "edit", "configurations/dev/custom.yaml"}, editing("live"));
  ASSERT_GT(waitForPid(dir.path + "/started-live"), 0) << live.output();
  auto liveDirs = tmpFiles();
  ASSERT_EQ(liveDirs.size(), 1u);
  TerminalVelk killed({"secrets", "edit", "configurations/dev/custom.yaml"}, editing("killed"));
  pid_t killedPid = waitForPid(dir.path + "/started-killed");
  ASSERT_GT(killedPid, 0) << killed.output();
  // The negative number addresses the whole process group, which takes the editor along. SIGKILL
  // cannot be caught, so velk has no chance to remove its folder.
  ASSERT_EQ(::kill(-killedPid, SIGKILL), 0);
  EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  // The folder of the live edit and the one left by the killed run.
  ASSERT_EQ(tmpFiles().size(), 2u);
  const std::string liveDir = liveDirs[0];
  // A folder whose lock a process that still runs holds, whatever its age.
  std::string held = tmp + "/velk-sops-decrypt-held";
  writeFile(held + "/custom.yaml", kPlain);
  writeFile(held + "/.velk-owner.lock", "");
  // A flock belongs to the open file, and an inherited descriptor would share it. O_CLOEXEC keeps
  // the descriptor out of the programs started below, so that only this process holds the lock.
  int lock = ::open((held + "/.velk-owner.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // At 72 hours this folder is older than the one removed in the test before; the lock alone must
  // save it.
  fs::last_write_time(held, fs::file_time_type::clock::now() - std::chrono::hours(72));

  writeFile(gitops + "/configurations/prod/custom.yaml", kBrokenMac);
  // Here it is a repair that clears up, so not only edit removes what other runs left.
  auto r = velk({"secrets", "repair", "configurations/prod/custom.yaml"}, gitops);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> kept = {liveDir, "velk-sops-decrypt-held"};
  std::sort(kept.begin(), kept.end());
  // The killed run's folder is gone although it is only moments old: the system released its lock
  // when the process died, so being recent does not protect it.
  EXPECT_EQ(tmpFiles(), kept);
  EXPECT_EQ(readFile(held + "/custom.yaml"), kPlain);
  ::close(lock);
  // The line ends the editor's read. The edit then has to finish as usual, which shows that the
  // clean-up took nothing away from it.
  live.type("\n");
  EXPECT_EQ(live.wait(), 0) << live.output();
  EXPECT_EQ(velk({"secrets", "view", custom}, gitops).out, kPlain + "by: live\n");
}

TEST_F(SecretsFiles, TheSecondOfTwoOverlappingEditsDoesNotWinSilently) {
  std::string waiting = writeWaitingEditor(dir.path + "/waiting-editor");
  auto e = env(gitops);
  e.env["EDITOR"] = waiting;
  e.env["EDITOR_STARTED"] = dir.path + "/started-first";
  e.env["EDITOR_LINE"] = "by: first";
  TerminalVelk first({"secrets", "edit", "configurations/dev/custom.yaml"}, e);
  ASSERT_GT(waitForPid(dir.path + "/started-first"), 0) << first.output();
  // Another edit of the same file is saved while the first is still open.
  auto second = velk({"secrets", "edit", "configurations/dev/custom.yaml"}, gitops);
  ASSERT_EQ(second.status, 0) << second.err;
  std::string saved = readFile(custom);

  first.type("\n");
  // The first edit started from the older text, and writing it back would drop the line the second
  // one saved. It therefore ends with an error.
  EXPECT_EQ(first.wait(), 1) << first.output();
  std::string out = first.output();
  const std::string said =
      kDie + "re-encrypt custom.yaml: custom.yaml changed while it was being edited (your edits are kept in ";
  auto at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  std::string kept = out.substr(at + said.size(), out.find(")\n", at) - at - said.size());
  // The kept file has only the first edit's line; the two versions are not merged.
  EXPECT_EQ(readFile(kept), kPlain + "by: first\n");
  EXPECT_EQ(modeOf(kept), 0600);
  EXPECT_EQ(readFile(custom), saved);
  EXPECT_EQ(tmpFiles(), (std::vector<std::string>{base::baseName(kept)}));
}

TEST_F(SecretsFiles, AFolderOthersCanRenameInIsRefusedBeforeDecrypting) {
  // Mode 0777 has no sticky bit, so every user may rename or replace entries in the folder,
  // including a private one velk creates. chmod() sets the mode regardless of the umask.
  ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
  writeFile(gitops + "/configurations/prod/custom.yaml", kBrokenMac);
  const std::string refusal = kDie + "refusing to decrypt into " + tmp + ": it is writable by other users and not " +
                              "sticky \u2014 set TMPDIR to a private folder\n";
  for (std::string arg : {"configurations/dev/custom.yaml", "configurations/prod/custom.yaml"}) {
    // The intact file is edited and the broken one repaired, because both ways lead to a decrypted
    // file on disk.
    std::string cmd = arg.find("prod") != std::string::npos ? "repair" : "edit";
    auto r = velk({"secrets", cmd, arg}, gitops);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, refusal) << cmd;
  }
  // The MAC check of repair decrypts to memory only; nothing was decrypted
  // into a file, and no editor ran.
  for (const auto& call : sopsCalls()) EXPECT_EQ(call.find("--ignore-mac"), std::string::npos) << call;
  // The log is created by the editor's first run, so its absence shows that no editor was started.
  EXPECT_FALSE(fs::exists(dir.path + "/editor.log"));
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_EQ(readFile(custom), kEncrypted);
  EXPECT_EQ(readFile(gitops + "/configurations/prod/custom.yaml"), kBrokenMac);
}

#if defined(__linux__)
TEST_F(SecretsFiles, APrivateRuntimeFolderHoldsTheDecryptedCopy) {
  std::string runtime = dir.sub("run");
  // With replace the mode becomes exactly 0700, whatever the folder was created with.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  auto e = env(gitops);
  e.env["XDG_RUNTIME_DIR"] = runtime;
  auto r = velk({"secrets", "edit", "configurations/dev/custom.yaml"}, e);
  EXPECT_EQ(r.status, 0) << r.err;
  auto edits = base::splitLines(readFile(dir.path + "/editor.log"));
  ASSERT_EQ(edits.size(), 1u);
  // TMPDIR is set as well, so this shows that the runtime folder goes first.
  EXPECT_TRUE(edits[0].starts_with(runtime + "/velk-sops-decrypt-")) << edits[0];
  EXPECT_TRUE(listDir(runtime).empty());
  EXPECT_TRUE(tmpFiles().empty());
}
#endif

TEST_F(SecretsFiles, ALinkLeadingOutOfItsRootIsRefusedForWriting) {
  std::string outside = dir.path + "/elsewhere/custom.yaml";
  writeFile(outside, kBrokenMac);
  // The message names the resolved path. The temporary folder may itself be reached through a
  // link, so the expected value has to be resolved too.
  std::string realOutside = fs::canonical(outside).string();
  std::string link = gitops + "/configurations/dev/linked.yaml";
  fs::create_symlink(outside, link);
  // A folder on the way that leads out counts as well.
  fs::create_directory_symlink(dir.path + "/elsewhere", gitops + "/configurations/shared");
  struct Case {
    std::string cmd, cwd, arg, path, real, root;
  };
  // The last column is the root the file was found under: the checkout when velk runs there, the
  // workspace root for a relative path from app. A full path is measured against the repository it
  // lies in, not the one velk runs in.
  const Case cases[] = {
      {"edit", gitops, "configurations/dev/linked.yaml", link, realOutside, gitops},
      {"repair", gitops, "configurations/dev/linked.yaml", link, realOutside, gitops},
      {"encrypt", gitops, "configurations/dev/linked.yaml", link, realOutside, gitops},
      {"repair", gitops, "configurations/shared/custom.yaml", gitops + "/configurations/shared/custom.yaml",
       realOutside, gitops},
      {"repair", app, "gitops-configuration/configurations/dev/linked.yaml", link, realOutside, ws},
      {"repair", app, link, link, realOutside, gitops},
      {"encrypt", app, gitops + "/configurations/shared/custom.yaml", gitops + "/configurations/shared/custom.yaml",
       realOutside, gitops},
  };
  for (const auto& c : cases) {
    auto r = velk({"secrets", c.cmd, c.arg}, c.cwd);
    EXPECT_EQ(r.status, 1) << c.cmd << " " << c.arg;
    EXPECT_EQ(r.err, kDie + "refusing " + c.path + ": it leads to " + c.real + ", outside " + c.root + "\n")
        << c.cmd << " " << c.arg;
  }
  // The refusals come before any sops call, so the file outside was neither decrypted nor changed.
  EXPECT_TRUE(sopsLog().empty());
  EXPECT_FALSE(fs::exists(dir.path + "/editor.log"));
  EXPECT_EQ(readFile(outside), kBrokenMac);

  // Reading through the link changes nothing, and a link inside the
  // repository is an ordinary file of it.
  writeFile(outside, kEncrypted);
  auto view = velk({"secrets", "view", "configurations/dev/linked.yaml"}, gitops);
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.out, kPlain);
  std::string inside = gitops + "/configurations/dev/alias.yaml";
  // A relative target is resolved from the link's own folder, so alias.yaml leads to the
  // custom.yaml beside it and stays within the checkout.
  fs::create_symlink("custom.yaml", inside);
  writeFile(custom, kBrokenMac);
  auto repair = velk({"secrets", "repair", "configurations/dev/alias.yaml"}, gitops);
  EXPECT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(repair.err, kOK + "Repaired SOPS MAC in " + inside + "\n");
  // The message names the link, but it is the file behind it that was repaired.
  EXPECT_NE(readFile(custom).find("mac: ENC[ok]"), std::string::npos);
}

TEST_F(SecretsFiles, FileNamesStartingWithADashAreNeverFlags) {
  // The rule from SetUp() covers only files below configurations/, and the ones here lie at the
  // top of the checkout.
  writeFile(gitops + "/.sops.yaml",
            "creation_rules:\n  - path_regex: .*\\.yaml$\n    hc_vault_transit_uri: keys/gitops-sops\n");
  std::string dashed = gitops + "/-custom.yaml";
  writeFile(dashed, kBrokenMac);
  // A full path starts with a slash, so velk itself cannot take it for an option. sops is given
  // the path relative to the checkout, where it begins with the dash.
  auto repair = velk({"secrets", "repair", dashed}, gitops);
  EXPECT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(repair.err, kOK + "Repaired SOPS MAC in " + dashed + "\n");
  EXPECT_EQ(velk({"secrets", "view", dashed}, gitops).out, kPlain);
  auto edit = velk({"secrets", "edit", dashed}, gitops);
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(velk({"secrets", "view", dashed}, gitops).out, kPlain + "added: by-editor\n");
  std::string plain = gitops + "/-new.yaml";
  writeFile(plain, kPlain);
  auto enc = velk({"secrets", "encrypt", plain}, gitops);
  EXPECT_EQ(enc.status, 0) << enc.err;
  EXPECT_EQ(velk({"secrets", "view", plain}, gitops).out, kPlain);
  // The double hyphen ends the options, so sops reads -custom.yaml as a file name. It must be
  // there in each call the four commands make.
  for (const auto& line : sopsLog()) EXPECT_NE(line.find(" -- "), std::string::npos) << line;
}

}  // namespace
}  // namespace velk::test

#endif
