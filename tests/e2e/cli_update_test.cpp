// `velk cli-update` and the background update check against a real release
// server on loopback. update-now always runs a copy of the built velk in a
// scratch directory, so the build output itself is never replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/crypto.h"
#include "cliupdate/manifest.h"
#include "cliupdate/schedule.h"
#include "support/release_server.h"
#include "support/support.h"

namespace velk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInfo = "\xE2\x84\xB9\xEF\xB8\x8F ";
const std::string kOK = "\xE2\x9C\x85 ";
const std::string kRelease = "/releases/0.3.11-26/";

std::string sha256Hex(std::string_view data) {
  auto d = base::sha256(data);
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Byte for byte, without building strings of a whole program.
bool sameContent(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> bx(1 << 20);
  std::vector<char> by(1 << 20);
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// After an update only the program is left. Windows cannot delete the file
// of a running program, so there the backup of the one that ran the update
// may stay until the next update removes it.
std::set<std::string> afterUpdate(std::set<std::string> names, const std::string& program) {
#ifdef _WIN32
  names.erase(program + ".old");
#else
  (void)program;
#endif
  return names;
}

#ifdef _WIN32
const std::string kProgramName = "velk.exe";
// Another velk.exe: the same program with bytes after its image, which
// Windows ignores.
std::string newRelease() { return readFile(velkBinary()) + "\nrelease 0.3.11-26\n"; }
#else
const std::string kProgramName = "velk";
const std::string kScript = "#!/bin/sh\necho \"velk 0.3.11-26 $*\"\n";
std::string newRelease() { return kScript; }
#endif

class CLIUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = cliupdate::platformKey();
    releasePath_ = kRelease + cliupdate::artifactFilename(key_).value();
    release_ = newRelease();
    serveManifest("0.3.11", 26, sha256Hex(release_));
    server_.serve(releasePath_, 200, release_);
  }

  void serveManifest(const std::string& version, int build, const std::string& sha) {
    std::string shaField = sha.empty() ? "" : R"(, "sha256": {")" + key_ + R"(": ")" + sha + R"("})";
    server_.serve("/velk-cli-version.json", 200,
                  R"({"version": ")" + version + R"(", "build": )" + std::to_string(build) +
                      R"(, "updated_at": "2025-02-01T10:00:00Z", "downloads": {")" + key_ + R"(": ")" +
                      server_.url("/releases/latest/" + cliupdate::artifactFilename(key_).value()) + "\"}" + shaField +
                      "}");
  }

  std::map<std::string, std::string> env(const std::string& autoUpdate = "1") {
    return {{"VELK_CLI_VERSION_URL", server_.url("/velk-cli-version.json")},
            {"VELK_CLI_DISABLE_AUTO_UPDATE", autoUpdate}};
  }

  // A copy of the built velk that update-now may replace.
  std::string copyOfVelk() {
    std::string dir = tmp_.sub("bin");
    std::string program = dir + "/" + kProgramName;
    fs::copy_file(velkBinary(), program, fs::copy_options::overwrite_existing);
    return program;
  }

  // The copy run as runVelk runs the built one.
  velk::test::Run runProgram(const std::string& program, const std::vector<std::string>& args) {
    executil::Options o;
    const char* path = std::getenv("PATH");
    o.extraEnv = {"HOME=" + home_.path, "USERPROFILE=" + home_.path, "XDG_CACHE_HOME=" + home_.path + "/.cache",
                  "LOCALAPPDATA=" + home_.path + "/AppData/Local", "PATH=" + std::string(path ? path : "")};
    for (const auto& [k, v] : env()) o.extraEnv.push_back(k + "=" + v);
    o.in = executil::Stdin::null;
    o.out = executil::Stream::capture;
    o.err = executil::Stream::capture;
    auto r = executil::Run(program, args, o);
    velk::test::Run run;
    if (!r) {
      ADD_FAILURE() << "cannot start " << program << ": " << r.error().message;
      return run;
    }
    run.out = r->out;
    run.err = r->err;
    run.status = r->status;
    return run;
  }

  std::string statePath() const {
#ifdef _WIN32
    return home_.path + "/AppData/Local/velk/update-check.state";
#else
    return home_.path + "/.cache/velk/update-check.state";
#endif
  }

  TempDir tmp_;
  TempDir home_;
  ReleaseServer server_;
  std::string key_;
  std::string releasePath_;
  std::string release_;
};

TEST_F(CLIUpdateTest, CheckReportsUpToDate) {
  serveManifest("0.3.10", 25, "");
  auto r = runVelk({"cli-update", "check"}, VelkEnv{.home = home_.path, .env = env()});
  EXPECT_EQ(r.err, kOK + "velk CLI is up to date (0.3.10-25).\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(CLIUpdateTest, CheckReportsANewerRelease) {
  auto r = runVelk({"cli-update", "check"}, VelkEnv{.home = home_.path, .env = env()});
  EXPECT_EQ(r.err, kInfo + "Update available: 0.3.11-26 (current 0.3.10-25)\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(CLIUpdateTest, CheckFailureEndsWithStatusOne) {
  server_.serve("/velk-cli-version.json", 503, "");
  auto r = runVelk({"cli-update", "check"}, VelkEnv{.home = home_.path, .env = env()});
  EXPECT_NE(r.err.find("fetch manifest: HTTP 503"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(CLIUpdateTest, UpdateNowReplacesTheRunningFile) {
  std::string program = copyOfVelk();
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.err, kInfo + "Downloading velk 0.3.11-26 from " + server_.url(releasePath_) + "...\n" + kOK +
                       "Updated velk CLI to 0.3.11-26.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(program), release_);
  // No temporary file and no backup are left behind.
  EXPECT_EQ(afterUpdate(filesIn(tmp_.path + "/bin"), kProgramName), std::set<std::string>{kProgramName});
#ifndef _WIN32
  auto after = runProgram(program, {"hello"});
  EXPECT_EQ(after.out, "velk 0.3.11-26 hello\n");
#else
  EXPECT_EQ(runProgram(program, {"--version"}).status, 0);
#endif
}

#ifndef _WIN32
TEST_F(CLIUpdateTest, UpdateNowReplacesTheFileALinkPointsTo) {
  std::string program = copyOfVelk();
  std::string link = tmp_.sub("links") + "/velk";
  fs::create_symlink(program, link);
  auto r = runProgram(link, {"cli-update", "update-now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(program), release_);
}
#endif

TEST_F(CLIUpdateTest, UpdateNowWhenUpToDate) {
  serveManifest("0.3.10", 25, sha256Hex(release_));
  std::string program = copyOfVelk();
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.err, kOK + "velk CLI is already up to date (0.3.10-25).\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(sameContent(program, velkBinary()));
  EXPECT_EQ(server_.requestCount(releasePath_), 0);
}

// Every refusal leaves the old program as it was, and nothing beside it.
TEST_F(CLIUpdateTest, RefusedUpdatesLeaveTheOldProgram) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"checksum mismatch", [&] { serveManifest("0.3.11", 26, sha256Hex("another file")); },
       "update checksum mismatch for " + server_.url(releasePath_)},
      {"no checksum", [&] { serveManifest("0.3.11", 26, ""); },
       "manifest has no sha256 for " + key_ + "; refusing unverified update"},
      {"over 256 MiB",
       [&] {
         server_.serveGenerated(releasePath_, (256ull << 20) + 1);
         serveManifest("0.3.11", 26, sha256Hex(release_));
       },
       "download update: release file is larger than 268435456 bytes; refusing a truncated update"},
      {"not found", [&] { server_.serve(releasePath_, 404, "gone"); }, "download update: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::string program = copyOfVelk();
    auto r = runProgram(program, {"cli-update", "update-now"});
    EXPECT_NE(r.err.find("Error: " + c.error + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sameContent(program, velkBinary()));
    EXPECT_EQ(filesIn(tmp_.path + "/bin"), std::set<std::string>{kProgramName});
    // The next case starts from the good release again.
    server_.serve(releasePath_, 200, release_);
  }
}

TEST_F(CLIUpdateTest, FailedBackupLeavesTheOldProgram) {
  std::string program = copyOfVelk();
  // A non-empty directory at the backup path cannot be replaced by a file.
  writeFile(program + ".old/keep", "x");
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_NE(r.err.find("Error: backup current binary: "), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(sameContent(program, velkBinary()));
  EXPECT_EQ(filesIn(tmp_.path + "/bin"), (std::set<std::string>{kProgramName, kProgramName + ".old"}));
}

TEST_F(CLIUpdateTest, LeftoverBackupIsRemovedByTheNextUpdate) {
  std::string program = copyOfVelk();
  writeFile(program + ".old", "an earlier program that could not be removed");
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(program), release_);
  EXPECT_EQ(afterUpdate(filesIn(tmp_.path + "/bin"), kProgramName), std::set<std::string>{kProgramName});
}

// A release published with scripts/release-manifest needs no hand-written
// JSON and installs.
TEST_F(CLIUpdateTest, ManifestWrittenByTheReleaseScriptInstalls) {
  auto python = executil::LookPath("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  TempDir dist;
  writeFile(dist.path + "/" + cliupdate::artifactFilename(key_).value(), release_);
  std::string manifest = mustRun(dist.path, *python,
                                 {sourceDir() + "/scripts/release-manifest", "--version", "0.3.11", "--build", "26",
                                  "--base-url", server_.url("/releases/latest/"), dist.path});
  EXPECT_NE(manifest.find(sha256Hex(release_)), std::string::npos) << manifest;
  server_.serve("/velk-cli-version.json", 200, manifest);
  std::string program = copyOfVelk();
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(program), release_);
}

// The background check: `cli-update check` asks for the manifest itself, and
// the server answers only once a second request (the background one) has
// come too, so the command outlives the background request. Where no
// background check runs, the wait ends after a few seconds.
class BackgroundCheckTest : public CLIUpdateTest {
 protected:
  velk::test::Run checkWithAutoUpdate(const std::string& value, std::chrono::milliseconds wait) {
    server_.holdUntil("/velk-cli-version.json", 2, wait);
    return runVelk({"cli-update", "check"}, VelkEnv{.home = home_.path, .env = env(value)});
  }
};

TEST_F(BackgroundCheckTest, RunsWhenTheVariableIsTrue) {
  auto r = checkWithAutoUpdate("true", 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.requestCount("/velk-cli-version.json"), 2);
  EXPECT_TRUE(cliupdate::loadCheckState(statePath()).has_value()) << readFile(statePath());
}

TEST_F(BackgroundCheckTest, RunsWhenTheVariableIsEmpty) {
  auto r = checkWithAutoUpdate("", 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.requestCount("/velk-cli-version.json"), 2);
}

TEST_F(BackgroundCheckTest, RunsAgainAfterAnHourAndRewritesTheState) {
  auto old = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 60min;
  writeFile(statePath(), cliupdate::formatStateTime(old, 0s));
  auto r = checkWithAutoUpdate("true", 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.requestCount("/velk-cli-version.json"), 2);
  auto saved = cliupdate::loadCheckState(statePath());
  ASSERT_TRUE(saved.has_value());
  EXPECT_GE(*saved, old + 60min);
}

TEST_F(BackgroundCheckTest, OneTurnsItOffAndLeavesTheStateAlone) {
  auto old = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 3h;
  writeFile(statePath(), cliupdate::formatStateTime(old, 0s));
  std::string before = readFile(statePath());
  auto r = checkWithAutoUpdate("1", 3s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.requestCount("/velk-cli-version.json"), 1);
  EXPECT_EQ(readFile(statePath()), before);
}

}  // namespace
}  // namespace velk::test
