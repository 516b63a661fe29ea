// `velk tools ensure-sops` through the built binary: a sops on PATH, the
// managed copy, and the installation from a release server on loopback, on a
// pipe and on a real terminal.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/crypto.h"
#include "bootstrap/sops_internal.h"
#include "output/console.h"
#include "support.h"
#include "support/release_server.h"
#include "terminal.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;

const std::string I(output::kInfoPrefix);
const std::string W(output::kWarnPrefix);
const std::string K(output::kOKPrefix);
const std::string X(output::kDiePrefix);

const std::string kReleaseDir = "/getsops/sops/releases/download/v3.9.4/";
const std::string kChecksums = kReleaseDir + "sops-v3.9.4.checksums.txt";

std::string sha256Hex(std::string_view data) {
  auto d = base::sha256(data);
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

class EnsureSopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(releaseFile.empty()) << "no sops release for this system";
    binary = "#!/bin/sh\necho managed sops $*\n" + std::string(300000, '#') + "\n";
    server.serve(kReleaseDir + releaseFile, 200, binary);
    server.serve(kChecksums, 200,
                 sha256Hex("x") + "  sops-v3.9.4.other.amd64\n" + sha256Hex(binary) + "  " + releaseFile + "\n");
  }
  // PATH without any sops unless onPath; downloads from the test's server.
  VelkEnv env(bool onPath = false) const {
    return {.cwd = home.path,
            .home = home.path,
            .env = {{"PATH", onPath ? fakesDir() + "/sops-bin" : emptyBin.path},
                    {"VELK_CLI_SOPS_DOWNLOAD_BASE", server.url("")}}};
  }
  std::vector<std::string> requests() const { return server.requests(); }

  TempDir home;
  TempDir emptyBin;
  ReleaseServer server;
  std::string releaseFile = bootstrap::sopsReleaseFileFor(bootstrap::hostOS(), bootstrap::hostArch());
  std::string binary;
#ifdef __APPLE__
  std::string toolsDir = home.path + "/Library/Application Support/velk/tools";
  std::string plan =
      "download sops 3.9.4 for macOS (" + bootstrap::hostArch() + ") into ~/Library/Application Support/velk/tools";
#else
  std::string toolsDir = home.path + "/.local/share/velk/tools";
  std::string plan = "download sops 3.9.4 for Linux (" + bootstrap::hostArch() + ") into ~/.local/share/velk/tools";
#endif
  std::string managed = toolsDir + "/sops";
  std::string url = server.url(kReleaseDir + releaseFile);
  std::string installLines = I + "Downloading " + url + "\n" + I + "Installed sops to " + managed + "\n" + W + "Add " +
                             toolsDir + " to your PATH or restart the terminal so `sops` is found globally.\n" + K +
                             "sops is ready.\n";
};

TEST_F(EnsureSopsTest, AvailableSopsNeedsNothingAndSaysNothing) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"tools", "ensure-sops"}, {"tools", "ensure-sops", "--yes"}}) {
    auto r = runVelk(args, env(true));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(toolsDir));
}

TEST_F(EnsureSopsTest, CheckReportsWithoutInstalling) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool onPath;
    bool managedCopy;
    int status;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"on PATH", {"--check"}, true, false, 0, K + "sops is available\n"},
           {"managed copy", {"--check"}, false, true, 0, K + "sops is available\n"},
           {"missing", {"--check"}, false, false, 1, X + "sops is not installed\n"},
           {"check wins over yes", {"--check", "--yes"}, false, false, 1, X + "sops is not installed\n"},
           {"check wins over yes, order kept", {"--yes", "--check"}, false, false, 1, X + "sops is not installed\n"},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(toolsDir);
    if (c.managedCopy) writeFile(managed, "#!/bin/sh\n");
    std::vector<std::string> args = {"tools", "ensure-sops"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runVelk(args, env(c.onPath));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(EnsureSopsTest, WithoutATerminalNothingIsDownloaded) {
  // Standard input is a pipe here, even one that says yes.
  for (const std::string& stdinText : {std::string("y\n"), std::string("\n")}) {
    auto e = env();
    e.stdinText = stdinText;
    auto r = runVelk({"tools", "ensure-sops"}, e);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, X + "tool 'sops' is required but not installed (" + plan +
                         "); run in a terminal: velk tools ensure-sops\n");
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(toolsDir));
}

TEST_F(EnsureSopsTest, YesInstallsTheVerifiedReleaseQuietlyOnAPipe) {
  auto r = runVelk({"tools", "ensure-sops", "--yes"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // No progress output when standard error is not a terminal.
  EXPECT_EQ(r.err, I + "Installing missing tool: sops (" + plan + ")\n" + installLines);
  EXPECT_EQ(readFile(managed), binary);
  struct stat st {};
  ASSERT_EQ(::stat(managed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{"sops"});
  EXPECT_EQ(requests(), (std::vector<std::string>{kChecksums, kReleaseDir + releaseFile}));

  // The managed copy now counts as installed, and it runs.
  auto check = runVelk({"tools", "ensure-sops", "--check"}, env());
  EXPECT_EQ(check.err, K + "sops is available\n");
  EXPECT_EQ(mustRun(home.path, managed, {"--version"}), "managed sops --version\n");
}

TEST_F(EnsureSopsTest, FailedDownloadsInstallNothing) {
  struct Case {
    std::string name;
    int releaseStatus;
    std::string checksums;
    std::string error;
  };
  const std::string tampered = "#!/bin/sh\necho evil\n";
  for (const auto& c : std::vector<Case>{
           {"release file 404", 404, sha256Hex(binary) + "  " + releaseFile + "\n", "download " + url + ": HTTP 404"},
           {"checksum mismatch", 200, sha256Hex(binary) + "  " + releaseFile + "\n",
            "verify " + releaseFile + ": SHA-256 " + sha256Hex(tampered) + " does not match the release checksum " +
                sha256Hex(binary) + "; the download was discarded"},
           {"not in the checksums", 200, sha256Hex(tampered) + "  sops-v3.9.4.plan9.amd64\n",
            "sops-v3.9.4.checksums.txt lists no SHA-256 for " + releaseFile +
                "; refusing to install an unverified download"},
       }) {
    SCOPED_TRACE(c.name);
    server.serve(kReleaseDir + releaseFile, c.releaseStatus, c.releaseStatus == 200 ? tampered : "Not Found");
    server.serve(kChecksums, 200, c.checksums);
    auto r = runVelk({"tools", "ensure-sops", "--yes"}, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(X + c.error + "\n")) << r.err;
    EXPECT_EQ(r.err.find("sops is ready"), std::string::npos);
    // The directory is made, but holds neither sops nor a temporary file.
    EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{});
  }
}

// Answers on a real terminal, as PromptYesNo reads them.
TEST_F(EnsureSopsTest, TerminalAnswersDecideTheInstallation) {
  struct Case {
    std::string answer;
    bool installs;
  };
  for (const auto& c : std::vector<Case>{{"j", true}, {"ja", true}, {"y", true}, {"n", false}, {"", false}}) {
    SCOPED_TRACE("answer " + c.answer);
    fs::remove_all(toolsDir);
    TerminalVelk t({"tools", "ensure-sops"}, env());
    ASSERT_TRUE(t.waitFor("Install sops now? [y/N]: ")) << t.output();
    t.type(c.answer + "\n");
    int status = t.wait();
    std::string out = t.output();
    EXPECT_NE(out.find(W + "Tool 'sops' is required for GitOps secrets but was not found.\n" + I +
                       "Install method: " + plan + "\nInstall sops now? [y/N]: "),
              std::string::npos)
        << out;
    if (c.installs) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(readFile(managed), binary);
      // A progress bar on the terminal, ended before the next message.
      EXPECT_NE(out.find("] 100% "), std::string::npos) << out;
      EXPECT_NE(out.find("\n" + I + "Installed sops to " + managed + "\n"), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with(K + "sops is ready.\n")) << out;
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(out.ends_with(X + "sops is required; installation declined\n")) << out;
      EXPECT_FALSE(fs::exists(managed));
    }
  }
}

}  // namespace
}  // namespace velk::test
#endif
