// `velk cli-update` and the background update check against a real release
// server on loopback. update-now always runs a copy of the built velk in a
// scratch directory, so the build output itself is never replaced.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/crypto.h"
#include "base/path.h"
#include "cliupdate/manifest.h"
#include "cliupdate/schedule.h"
#include "platform/platform.h"
#include "support/console_lines.h"
#include "support/process_watch.h"
#include "support/release_server.h"
#include "support/support.h"
#include "support/terminal.h"

namespace velk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRelease = "/releases/0.3.11-26/";

using test::sha256Hex;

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
#else
const std::string kProgramName = "velk";
#endif

class CLIUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = cliupdate::platformKey();
    releasePath_ = kRelease + cliupdate::artifactFilename(key_).value();
    release_ = releaseProgram("0.3.11-26");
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
  std::string copyOfVelk(const std::string& folder = "bin") {
    std::string dir = tmp_.sub(folder);
    std::string program = dir + "/" + kProgramName;
    fs::copy_file(velkBinary(), program, fs::copy_options::overwrite_existing);
    return program;
  }

  // The copy run as runVelk runs the built one.
  velk::test::Run runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& extraEnv = {}) {
    executil::Options o;
    const char* path = std::getenv("PATH");
    o.extraEnv = {"HOME=" + home_.path, "USERPROFILE=" + home_.path, "XDG_CACHE_HOME=" + home_.path + "/.cache",
                  "LOCALAPPDATA=" + home_.path + "/AppData/Local", "PATH=" + std::string(path ? path : "")};
    for (const auto& [k, v] : env()) o.extraEnv.push_back(k + "=" + v);
    o.extraEnv.insert(o.extraEnv.end(), extraEnv.begin(), extraEnv.end());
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
    return userCacheDir(home_.path) + "/velk/update-check.state";
#endif
  }

#ifndef _WIN32
  // update-now of program in a process group of its own, as a shell starts a
  // foreground job, so a signal can go to the group the way the terminal
  // sends Ctrl+C. Returns the process id, or -1.
  pid_t startUpdate(const std::string& program) {
    std::vector<std::string> envText = {"HOME=" + home_.path, "XDG_CACHE_HOME=" + home_.path + "/.cache",
                                        "PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : env()) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = program, a1 = "cli-update", a2 = "update-now";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    // The signals the tests send start with their default actions, unblocked.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
  }

  // What an interrupted update must leave: the old program at its path,
  // answering --version, and an update-now after it that works.
  void expectRunnableAndUpdatable(const std::string& program) {
    auto version = runProgram(program, {"--version"});
    EXPECT_EQ(version.out, "velk version 0.3.10-25\n");
    EXPECT_EQ(version.status, 0);
    server_.serve(releasePath_, 200, release_);
    auto next = runProgram(program, {"cli-update", "update-now"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(readFile(program), release_);
  }
#endif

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
  auto after = runProgram(program, {"hello"});
  EXPECT_EQ(after.out, "velk 0.3.11-26 hello\n");
}

#ifndef _WIN32
// On a terminal the download shows the progress line of the managed sops
// download, ended before the next message.
TEST_F(CLIUpdateTest, UpdateNowShowsProgressOnATerminal) {
  std::string program = copyOfVelk();
  TerminalVelk t(program, {"cli-update", "update-now"}, VelkEnv{.home = home_.path, .env = env()});
  EXPECT_EQ(t.wait(), 0);
  std::string out = t.output();
  EXPECT_NE(out.find("...\n\rvelk: ["), std::string::npos) << out;
  EXPECT_NE(out.find("] 100% "), std::string::npos) << out;
  EXPECT_NE(out.find(" MiB\n" + kOK + "Updated velk CLI to 0.3.11-26.\n"), std::string::npos) << out;
  EXPECT_EQ(readFile(program), release_);
}
// The background notice names the manifest's label escaped. The update-now
// beside it waits at its download until the notice is on the terminal.
TEST_F(CLIUpdateTest, BackgroundNoticeEscapesTheManifestsLabel) {
  server_.serve("/velk-cli-version.json", 200,
                R"({"version": "0.3.11", "version_label": "0.3.11-26\u001b[2J\u0007", "downloads": {")" + key_ +
                    R"(": ")" + server_.url(releasePath_) + R"("}})");
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  server_.onRequest([gate, path = releasePath_](const std::string& asked) {
    if (asked != path) return;
    std::unique_lock lock(gate->mu);
    gate->cv.wait_for(lock, 60s, [&] { return gate->open; });
  });
  std::string program = copyOfVelk();
  TerminalVelk t(program, {"cli-update", "update-now"}, VelkEnv{.home = home_.path, .env = env("true")});
  EXPECT_TRUE(
      t.waitFor("A new velk CLI release is available (0.3.11-26\\x1b[2J\\a, current 0.3.10-25). Run: velk "
                "cli-update update-now\n"))
      << t.output();
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  // The download names another label than the manifest, so it is refused.
  EXPECT_EQ(t.wait(), 1);
  EXPECT_EQ(t.output().find_first_of("\x1b\a"), std::string::npos) << t.output();
}
#endif

// The release server's manifest format (version, build, downloads) lists no
// digests; the update goes ahead once the download has named its label.
TEST_F(CLIUpdateTest, UpdateNowWithoutListedDigest) {
  serveManifest("0.3.11", 26, "");
  std::string program = copyOfVelk();
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.err, kInfo + "The manifest lists no sha256 for " + key_ + "; the download is checked by running it.\n" +
                       kInfo + "Downloading velk 0.3.11-26 from " + server_.url(releasePath_) + "...\n" + kOK +
                       "Updated velk CLI to 0.3.11-26.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(program), release_);
  EXPECT_EQ(afterUpdate(filesIn(tmp_.path + "/bin"), kProgramName), std::set<std::string>{kProgramName});
}

// A manifest's "sha256" that is not an object of strings is left out with a
// warning, and the update goes on as for a manifest without digests.
TEST_F(CLIUpdateTest, UpdateNowIgnoresMalformedDigests) {
  server_.serve("/velk-cli-version.json", 200,
                R"({"version": "0.3.11", "build": 26, "downloads": {")" + key_ + R"(": ")" + server_.url(releasePath_) +
                    R"("}, "sha256": ")" + sha256Hex(release_) + R"("})");
  std::string program = copyOfVelk();
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.err, kWarn + "release manifest: ignoring a \"sha256\" that is not an object of strings\n" + kInfo +
                       "The manifest lists no sha256 for " + key_ + "; the download is checked by running it.\n" +
                       kInfo + "Downloading velk 0.3.11-26 from " + server_.url(releasePath_) + "...\n" + kOK +
                       "Updated velk CLI to 0.3.11-26.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(program), release_);
}

// The manifest comes from a server: its label and URLs reach the terminal
// with their control characters escaped, the rest of each line unchanged.
TEST_F(CLIUpdateTest, CheckEscapesTheManifestsLabel) {
  server_.serve("/velk-cli-version.json", 200,
                R"({"version": "0.3.11", "version_label": "0.3.11\u001b[31m-26\u0007\r"})");
  auto r = runVelk({"cli-update", "check"}, VelkEnv{.home = home_.path, .env = env()});
  EXPECT_EQ(r.err, kInfo + "Update available: 0.3.11\\x1b[31m-26\\a\\r (current 0.3.10-25)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(CLIUpdateTest, UpdateNowEscapesTheManifestsLabelAndURL) {
  server_.serve("/velk-cli-version.json", 200,
                R"({"version": "0.3.11", "version_label": "0.3.11-26\u001b[2J", "downloads": {")" + key_ + R"(": ")" +
                    server_.url("/releases/latest/velk\\r\\u001b]0;t\\u0007") + R"("}})");
  std::string program = copyOfVelk();
  auto r = runProgram(program, {"cli-update", "update-now"});
  std::string shown = server_.url("/releases/0.3.11-26\\x1b[2J/velk\\r\\x1b]0;t\\a");
  EXPECT_TRUE(r.err.starts_with(kInfo + "The manifest lists no sha256 for " + key_ +
                                "; the download is checked by running it.\n" + kInfo +
                                "Downloading velk 0.3.11-26\\x1b[2J from " + shown + "...\n"))
      << r.err;
  EXPECT_EQ(r.err.find_first_of("\x1b\a\r"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(sameContent(program, velkBinary()));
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

// A file a package manager installed is that manager's to replace:
// update-now names the manager's command, fetches nothing and changes
// nothing. Each install is laid out as its manager lays it out.
TEST_F(CLIUpdateTest, UpdateNowLeavesAManagedInstallToItsManager) {
  struct Case {
    std::string name;
    std::string folder;   // where the manager puts the program
    std::string manager;  // as the refusal names it
    std::string command;
  };
  const std::vector<Case> cases = {
#ifdef _WIN32
      {"Scoop", "scoop/apps/velk/0.3.10", "Scoop", "scoop update velk"},
      {"winget", "AppData/Local/Microsoft/WinGet/Packages/Halcyra.Velk_Microsoft.Winget.Source_8wekyb3d8bbwe", "winget",
       "winget upgrade --id Halcyra.Velk"},
#else
      {"Homebrew, through the link in its bin", "homebrew/Cellar/velk/0.3.10/bin", "Homebrew", "brew upgrade velk"},
      {"a .deb", "root/usr/bin", "apt", "sudo apt-get install --only-upgrade velk"},
#endif
  };
  for (const auto& c : cases) {
    // dpkg's database is read only where velk takes its Linux branches.
    if (c.manager == "apt" && platform::IsMacOS()) continue;
    std::string program = copyOfVelk(c.folder);
    std::string run = program;
    std::vector<std::string> extraEnv;
#ifndef _WIN32
    if (c.manager == "Homebrew") {
      run = tmp_.sub("homebrew/bin") + "/velk";
      fs::create_symlink(program, run);
    } else {
      // A package database made here: dpkg lists the package's files.
      std::string admin = tmp_.sub("dpkg");
      std::filesystem::create_directories(admin + "/info");
      writeFile(admin + "/info/velk.list", "/.\n" + fs::canonical(program).string() + "\n");
      extraEnv.push_back("DPKG_ADMINDIR=" + admin);
    }
#endif
    auto before = filesIn(base::dirName(program));
    auto r = runProgram(run, {"cli-update", "update-now"}, extraEnv);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, kDie + "This velk was installed with " + c.manager + ", which keeps it up to date: run " +
                         c.command + "\n")
        << c.name;
    EXPECT_TRUE(sameContent(program, velkBinary())) << c.name;
    EXPECT_EQ(filesIn(base::dirName(program)), before) << c.name;
    EXPECT_EQ(server_.requestCount("/velk-cli-version.json"), 0) << c.name;
    EXPECT_EQ(server_.requestCount(releasePath_), 0) << c.name;
  }
}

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
      {"another label, no checksum",
       [&] {
         server_.serve(releasePath_, 200, releaseProgram("0.3.12-1"));
         serveManifest("0.3.11", 26, "");
       },
       "downloaded update reports \"velk version 0.3.12-1\" instead of \"velk version 0.3.11-26\""},
      {"another CPU",
       [&] {
         std::string other = forAnotherCPU(release_);
         server_.serve(releasePath_, 200, other);
         serveManifest("0.3.11", 26, sha256Hex(other));
       },
       "downloaded update is built for "},
      {"does not run",
       [&] {
         server_.serve(releasePath_, 200, releaseProgram(""));
         serveManifest("0.3.11", 26, "");
       },
       "downloaded update does not run: exit status 1"},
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
    EXPECT_NE(r.err.find("Error: " + c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sameContent(program, velkBinary()));
    EXPECT_EQ(filesIn(tmp_.path + "/bin"), std::set<std::string>{kProgramName});
    // The next case starts from the good release again.
    server_.serve(releasePath_, 200, release_);
    serveManifest("0.3.11", 26, sha256Hex(release_));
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

// Partial downloads of earlier runs that could not clean up (killed) are
// removed by the next update; a recent one may belong to an update running
// beside it and stays.
TEST_F(CLIUpdateTest, StaleDownloadsAreRemovedByTheNextUpdate) {
  std::string program = copyOfVelk();
  std::string dir = tmp_.path + "/bin";
  writeFile(dir + "/.velk-update-0a1b2c3d4e5f", "an interrupted download");
  fs::last_write_time(dir + "/.velk-update-0a1b2c3d4e5f", fs::file_time_type::clock::now() - 2h);
  writeFile(dir + "/.velk-update-recent", "a download in progress");
  auto r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(afterUpdate(filesIn(dir), kProgramName), (std::set<std::string>{kProgramName, ".velk-update-recent"}));

  // Also when there is nothing to update.
  writeFile(dir + "/.velk-update-a1b2c3d4e5f6", "another interrupted download");
  fs::last_write_time(dir + "/.velk-update-a1b2c3d4e5f6", fs::file_time_type::clock::now() - 2h);
  serveManifest("0.3.10", 25, "");
  program = copyOfVelk();
  r = runProgram(program, {"cli-update", "update-now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(afterUpdate(filesIn(dir), kProgramName), (std::set<std::string>{kProgramName, ".velk-update-recent"}));
}

#ifndef _WIN32
// Ctrl+C (and a quit, terminate or hang-up signal) while the release is
// being downloaded: the partial file beside the program goes with the process.
TEST_F(CLIUpdateTest, SignalDuringDownloadLeavesNothingBehind) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // The release server sends a quarter of the file and then waits.
    server_.serveStalling(releasePath_, 8 << 20, 2 << 20);
    std::string program = copyOfVelk();
    std::string dir = tmp_.path + "/bin";

    pid_t pid = startUpdate(program);
    ASSERT_GT(pid, 0);

    // The download has begun once its file holds the bytes sent so far.
    bool downloading = false;
    for (int i = 0; i < 3000 && !downloading; ++i) {
      for (const auto& name : filesIn(dir)) {
        std::error_code ec;
        if (name.starts_with(".velk-update-") && fs::file_size(dir + "/" + name, ec) >= (2u << 20)) downloading = true;
      }
      if (!downloading) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(downloading) << "no partial download appeared";
    ::kill(-pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(filesIn(dir), std::set<std::string>{kProgramName});
    EXPECT_TRUE(sameContent(program, velkBinary()));
    expectRunnableAndUpdatable(program);
  }
}

// A kill cannot be cleaned up after: the partial file stays until a later
// update finds it stale, and the program at its path is the old one.
TEST_F(CLIUpdateTest, KillDuringDownloadLeavesTheOldProgram) {
  server_.serveStalling(releasePath_, 8 << 20, 2 << 20);
  std::string program = copyOfVelk();
  std::string dir = tmp_.path + "/bin";
  pid_t pid = startUpdate(program);
  ASSERT_GT(pid, 0);
  bool downloading = false;
  for (int i = 0; i < 3000 && !downloading; ++i) {
    for (const auto& name : filesIn(dir)) {
      std::error_code ec;
      if (name.starts_with(".velk-update-") && fs::file_size(dir + "/" + name, ec) >= (2u << 20)) downloading = true;
    }
    if (!downloading) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(downloading) << "no partial download appeared";
  ::kill(-pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(sameContent(program, velkBinary()));
  for (const auto& name : filesIn(dir)) EXPECT_TRUE(name == kProgramName || name.starts_with(".velk-update-")) << name;
  expectRunnableAndUpdatable(program);
}
#endif

#ifdef __linux__
// The processes running `<dir>/.velk-update-… --version`: the version run of
// a download.
std::vector<pid_t> versionRunsIn(const std::string& dir) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Any process of the machine may end while it is read, and a read error
    // on its /proc file must not throw: readFile gives what it got.
    std::string cmdline = readFile((e.path() / "cmdline").string());
    // Under an emulator the command line starts with the emulator's own path.
    if (cmdline.find(dir + "/.velk-update-") != std::string::npos &&
        cmdline.ends_with(std::string("--version") + '\0')) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// A signal while the download answers --version (here it never does), sent
// to the whole job as the terminal does or to velk alone: the download and
// its run end with the program, which stays as it was. The kill comes last:
// the file it leaves stays until a later update finds it stale.
TEST_F(CLIUpdateTest, SignalDuringVersionRunLeavesNothingBehind) {
  std::string hangs = releaseProgram("hang");
  struct Case {
    int sig;
    bool toGroup;
  } cases[] = {{SIGINT, true},   {SIGQUIT, true}, {SIGTERM, true}, {SIGHUP, true},
               {SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGKILL, true}};
  for (auto [sig, toGroup] : cases) {
    SCOPED_TRACE(std::string(strsignal(sig)) + (toGroup ? " to the group" : " to velk alone"));
    server_.serve(releasePath_, 200, hangs);
    serveManifest("0.3.11", 26, sha256Hex(hangs));
    std::string program = copyOfVelk();
    std::string dir = tmp_.path + "/bin";
    pid_t pid = startUpdate(program);
    ASSERT_GT(pid, 0);

    std::vector<pid_t> runs;
    for (int i = 0; i < 3000 && runs.empty(); ++i) {
      runs = versionRunsIn(dir);
      if (runs.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(runs.size(), 1u) << "no version run appeared";
    ::kill(toGroup ? -pid : pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(endsSoon(runs[0], 30s)) << "the version run " << runs[0] << " is still running";
    EXPECT_TRUE(sameContent(program, velkBinary()));
    if (sig == SIGKILL) {
      for (const auto& name : filesIn(dir)) EXPECT_TRUE(name == kProgramName || name.starts_with(".velk-update-"));
    } else {
      EXPECT_EQ(filesIn(dir), std::set<std::string>{kProgramName});
    }
    serveManifest("0.3.11", 26, sha256Hex(release_));
    expectRunnableAndUpdatable(program);
  }
}
#endif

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

// Short commands end long before a background check could get far: the
// state is written before they run, so each of them counts as a check and the
// next command starts none. The release server never answers here.
TEST_F(BackgroundCheckTest, ShortCommandsWriteTheStateBeforeTheyRun) {
  server_.holdUntil("/velk-cli-version.json", 1000, 60s);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"help"}, {"completion", "bash"}, {"help", "ports"}, {"workspace", "list"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    for (int i = 0; i < 5; ++i) {
      fs::remove(statePath());
      auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      TempDir cwd;
      runVelk(args, VelkEnv{.cwd = cwd.path, .home = home_.path, .env = env("true")});
      auto saved = cliupdate::loadCheckState(statePath());
      ASSERT_TRUE(saved.has_value()) << "run " << i << ": no state written";
      EXPECT_GE(*saved, before);
    }
  }
  // Each state was written before its command's manifest request.
  auto requestsBefore = server_.requestCount("/velk-cli-version.json");
  runVelk({"help"}, VelkEnv{.home = home_.path, .env = env("true")});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.requestCount("/velk-cli-version.json"), requestsBefore);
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
