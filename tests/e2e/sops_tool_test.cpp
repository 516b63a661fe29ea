// `velk tools ensure-sops` through the built binary: a sops on PATH, the
// managed copy, and the installation from a release server on loopback, on a
// pipe and on a real terminal.
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/crypto.h"
#include "console_lines.h"
#include "platform/platform.h"
#include "sopstool/sops_internal.h"
#include "support.h"
#include "support/release_server.h"
#include "terminal.h"

// POSIX leaves the declaration to the program; startVelk() takes the child's base environment from
// it.
extern char** environ;

namespace velk::test {
namespace {
namespace fs = std::filesystem;

// The version is spelled out again in kChecksums, in the fixture's plan text and in the checksum
// lists and messages of the tests, so a new release means changing them together.
const std::string kReleaseDir = "/getsops/sops/releases/download/v3.9.4/";
const std::string kChecksums = kReleaseDir + "sops-v3.9.4.checksums.txt";

using test::sha256Hex;

// The error_code overload makes a missing directory an empty range instead of an exception. An
// empty set therefore means that the directory is empty or not there; tests that care which also
// call fs::exists().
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
    // A real shell script, so that the installed copy can be run. The 300000 # characters are one
    // comment line to the shell; they make the file far larger than the 4096 bytes the stalling
    // server sends of it.
    binary = "#!/bin/sh\necho managed sops $*\n" + std::string(300000, '#') + "\n";
    server.serve(kReleaseDir + releaseFile, 200, binary);
    // The first entry belongs to a different file, so velk has to pick the checksum by file name
    // and not by position.
    server.serve(kChecksums, 200,
                 sha256Hex("x") + "  sops-v3.9.4.other.amd64\n" + sha256Hex(binary) + "  " + releaseFile + "\n");
  }
  // PATH without any sops unless onPath; downloads from the test's server.
  VelkEnv env(bool onPath = false) const {
    // PATH is a single directory, so a sops installed on the machine that runs the tests cannot be
    // found and change the outcome.
    return {.cwd = home.path,
            .home = home.path,
            .env = {{"PATH", onPath ? fakesDir() + "/sops-bin" : emptyBin.path},
                    {"VELK_CLI_SOPS_DOWNLOAD_BASE", server.url("")}}};
  }
  std::vector<std::string> requests() const { return server.requests(); }

  // The initializers below build on one another: url needs server and releaseFile, and
  // installLines needs url, managed and toolsDir. Members are initialized in the order of
  // declaration, so keep that order.
  TempDir home;
  TempDir emptyBin;
  ReleaseServer server;
  std::string releaseFile = sopstool::sopsReleaseFileFor(sopstool::hostOS(), sopstool::hostArch());
  std::string binary;
  std::string toolsDir = userDataDir(home.path) + "/velk/tools";
  // velk shows the target with ~ in its plan, while toolsDir and the lines of installLines hold
  // the full path.
  std::string plan =
      platform::IsMacOS()
          ? "download sops 3.9.4 for macOS (" + sopstool::hostArch() + ") into ~/Library/Application Support/velk/tools"
          : "download sops 3.9.4 for Linux (" + sopstool::hostArch() + ") into ~/.local/share/velk/tools";
  std::string managed = toolsDir + "/sops";
  std::string url = server.url(kReleaseDir + releaseFile);
  std::string installLines =
      kInfo + "Downloading " + url + "\n" + kInfo + "Installed sops to " + managed + "\n" + kWarn + "Add " + toolsDir +
      " to your PATH or restart the terminal so `sops` is found globally.\n" + kOK + "sops is ready.\n";
};

TEST_F(EnsureSopsTest, AvailableSopsNeedsNothingAndSaysNothing) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"tools", "ensure-sops"}, {"tools", "ensure-sops", "--yes"}}) {
    auto r = runVelk(args, env(true));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // Both runs must get by without the network, and even the tools directory must not appear.
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(toolsDir));
}

// Mode 0 below: no managed copy at all.
void writeManaged(const std::string& path, const std::string& content, mode_t mode) {
  if (mode == 0) return;
  writeFile(path, content);
  // chmod sets the exact mode, whatever the umask did to the new file. A failed ASSERT leaves this
  // helper alone; the calling test runs on.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST_F(EnsureSopsTest, CheckReportsWithoutInstalling) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool onPath;
    mode_t managedMode;
    std::string managedContent;
    int status;
    std::string err;
  };
  // A managed copy counts when it has content and is executable: an empty file with 0755 and a
  // script with 0644 both report as missing. --check wins over --yes in either order, so those
  // cases must not install.
  for (const auto& c : std::vector<Case>{
           {"on PATH", {"--check"}, true, 0, "", 0, kOK + "sops is available\n"},
           {"managed copy", {"--check"}, false, 0755, "#!/bin/sh\n", 0, kOK + "sops is available\n"},
           {"missing", {"--check"}, false, 0, "", 1, kDie + "sops is not installed\n"},
           {"empty managed copy", {"--check"}, false, 0755, "", 1, kDie + "sops is not installed\n"},
           {"managed copy not executable",
            {"--check"},
            false,
            0644,
            "#!/bin/sh\n",
            1,
            kDie + "sops is not installed\n"},
           {"check wins over yes", {"--check", "--yes"}, false, 0, "", 1, kDie + "sops is not installed\n"},
           {"check wins over yes, order kept", {"--yes", "--check"}, false, 0, "", 1, kDie + "sops is not installed\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Removes the managed copy of the case before, which would otherwise satisfy the cases that
    // expect none.
    fs::remove_all(toolsDir);
    writeManaged(managed, c.managedContent, c.managedMode);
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
  // Standard input is a pipe here, even one that says yes, or the null device
  // (as git runs its hooks): neither is asked, and neither answers.
  for (const std::string& stdinText : {std::string("y\n"), std::string("\n"), std::string()}) {
    SCOPED_TRACE(stdinText.empty() ? "null device" : "pipe");
    auto e = env();
    e.stdinText = stdinText;
    auto r = runVelk({"tools", "ensure-sops"}, e);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kDie + "tool 'sops' is required but not installed (" + plan +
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
  EXPECT_EQ(r.err, kInfo + "Installing missing tool: sops (" + plan + ")\n" + installLines);
  EXPECT_EQ(readFile(managed), binary);
  struct stat st {};
  ASSERT_EQ(::stat(managed.c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be 0755 and
  // nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Shows that the temporary download file is gone as well.
  EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{"sops"});
  // The order matters here: the checksums are fetched before the release file.
  EXPECT_EQ(requests(), (std::vector<std::string>{kChecksums, kReleaseDir + releaseFile}));

  // The managed copy now counts as installed, and it runs.
  auto check = runVelk({"tools", "ensure-sops", "--check"}, env());
  EXPECT_EQ(check.err, kOK + "sops is available\n");
  // The script echoes its arguments, so this output proves that the installed file itself ran.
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
  // The mismatch case lists the checksum of the good binary while the server hands out the
  // tampered one. The last case lists the tampered file's own checksum, but under a different file
  // name, so a matching hash alone must not be enough.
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
    // Takes the place of what SetUp() served under the same path. With a status other than 200 the
    // body is just an error text.
    server.serve(kReleaseDir + releaseFile, c.releaseStatus, c.releaseStatus == 200 ? tampered : "Not Found");
    server.serve(kChecksums, 200, c.checksums);
    auto r = runVelk({"tools", "ensure-sops", "--yes"}, env());
    EXPECT_EQ(r.status, 1);
    // Just the end is compared, since lines about the installation and the download come before
    // the error.
    EXPECT_TRUE(r.err.ends_with(kDie + c.error + "\n")) << r.err;
    EXPECT_EQ(r.err.find("sops is ready"), std::string::npos);
    // The directory is made, but holds neither sops nor a temporary file.
    EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{});
  }
}

// A managed copy that is empty or lost its execute permission is installed
// again, not run.
TEST_F(EnsureSopsTest, BrokenManagedCopyIsReplaced) {
  for (auto [content, mode] : std::vector<std::pair<std::string, mode_t>>{{"", 0755}, {"#!/bin/sh\n", 0644}}) {
    SCOPED_TRACE(mode);
    // Without this the copy installed in the first round would still be good, and nothing would be
    // replaced.
    fs::remove_all(toolsDir);
    writeManaged(managed, content, mode);
    auto r = runVelk({"tools", "ensure-sops", "--yes"}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kInfo + "Installing missing tool: sops (" + plan + ")\n" + installLines);
    EXPECT_EQ(readFile(managed), binary);
    struct stat st {};
    ASSERT_EQ(::stat(managed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// Answers on a real terminal, as PromptYesNo reads them.
TEST_F(EnsureSopsTest, TerminalAnswersDecideTheInstallation) {
  struct Case {
    std::string answer;
    bool installs;
  };
  // The German j and ja count as yes next to y. An empty line takes the default, the capital N in
  // the prompt, and declines.
  for (const auto& c : std::vector<Case>{{"j", true}, {"ja", true}, {"y", true}, {"n", false}, {"", false}}) {
    SCOPED_TRACE("answer " + c.answer);
    // A copy installed for the answer before would count as available, and the question would not
    // be asked again.
    fs::remove_all(toolsDir);
    TerminalVelk t({"tools", "ensure-sops"}, env());
    // Typing waits for the prompt, so that the answer is given to the question and not to an
    // earlier state of the terminal.
    ASSERT_TRUE(t.waitFor("Install sops now? [y/N]: ")) << t.output();
    t.type(c.answer + "\n");
    int status = t.wait();
    std::string out = t.output();
    EXPECT_NE(out.find(kWarn + "Tool 'sops' is required for GitOps secrets but was not found.\n" + kInfo +
                       "Install method: " + plan + "\nInstall sops now? [y/N]: "),
              std::string::npos)
        << out;
    if (c.installs) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(readFile(managed), binary);
      // A progress bar on the terminal, ended before the next message.
      EXPECT_NE(out.find("] 100% "), std::string::npos) << out;
      // The newline in front of the message shows that the progress line was closed first.
      EXPECT_NE(out.find("\n" + kInfo + "Installed sops to " + managed + "\n"), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with(kOK + "sops is ready.\n")) << out;
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(out.ends_with(kDie + "sops is required; installation declined\n")) << out;
      EXPECT_FALSE(fs::exists(managed));
    }
  }
}

// A release server that answers the checksums in full but sends only the
// first bytes of the release file and then stalls, so a signal lands while
// velk is writing the partial download.
class StallingServer {
 public:
  // Binds to port 0 and asks getsockname() for the port the system chose, before the thread
  // starts. `announced` is the length promised for the release file and must exceed the size of
  // `head`, or the download would be complete.
  StallingServer(std::string checksums, std::string head, std::size_t announced)
      : checksums_(std::move(checksums)), head_(std::move(head)), announced_(announced) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    // The flag is set first, then shutdown() is called to get the thread out of a blocked accept.
    // The descriptor is closed after the join, because a number closed earlier could be given to a
    // new file while the thread still uses it.
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    // Stalled connections are kept open here until the server stops. Closing one would look to
    // velk like a broken download instead of a slow one.
    std::vector<int> held;
    while (!stop_) {
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) break;
      std::string req;
      char buf[1024];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // The spaces on both sides match the whole path in the request line, as in `GET <path>
      // HTTP/1.1`. Requests for other paths get the unfinished release file.
      if (req.find(" " + kChecksums + " ") != std::string::npos) {
        send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(checksums_.size()) +
                    "\r\nConnection: close\r\n\r\n" + checksums_);
        ::close(c);
      } else {
        // Announces the full length but sends just the head, so the client keeps waiting for the
        // rest.
        send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced_) + "\r\n\r\n" + head_);
        held.push_back(c);  // the rest never comes
      }
    }
    for (int c : held) ::close(c);
  }
  static void send(int fd, const std::string& text) {
    // write() may take a part of the text, so the loop goes on from what was accepted.
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  std::string checksums_, head_;
  std::size_t announced_;
  int listen_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// velk started in the background with its output in a file, so that the
// test can send it signals.
pid_t startVelk(const std::vector<std::string>& args, const VelkEnv& opts, const std::string& outFile) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Merging through a map lets an entry of velk's test environment replace the inherited one,
  // where a plain list would hold the name twice.
  for (const auto& entry : velkEnvironment(opts, opts.home)) {
    auto eq = entry.find('=');
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // envp points into the strings of envStrings, so that vector must be complete before the
  // pointers are taken and must live until the spawn; growing it later could move the strings. The
  // same holds for `all` and argv. Both pointer lists end with a null pointer.
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {velkBinary()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so standard output is the file by the time it
  // is copied to standard error.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The signals the tests send at their defaults and none blocked, whatever
  // this process was started with: velk leaves an ignored signal ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // The two sets above have no effect without these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn() returns the error number itself and does not report through errno.
  EXPECT_EQ(err, 0);
  return pid;
}

// The partial downloads in dir and their modes.
std::map<std::string, mode_t> partialDownloads(const std::string& dir) {
  std::map<std::string, mode_t> found;
  for (const auto& name : filesIn(dir)) {
    // Files without content are left out, so an entry in the result means that bytes of the
    // release have arrived, not just that velk has created the file.
    if (!name.starts_with("sops.download")) continue;
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0) found[name] = st.st_mode & 07777;
  }
  return found;
}

class InterruptedDownloadTest : public EnsureSopsTest {
 protected:
  void SetUp() override {
    // Has to come first: it fills `binary`, from which the stalling server gets its checksum, its
    // first 4096 bytes and the announced length.
    EnsureSopsTest::SetUp();
    stalling = std::make_unique<StallingServer>(sha256Hex(binary) + "  " + releaseFile + "\n", binary.substr(0, 4096),
                                                binary.size());
  }
  // Starts `ensure-sops --yes` against the stalling server and waits until the
  // first bytes of its release file are on disk.
  pid_t startStalledDownload() {
    // Waits for the number of partial files to change, looking again after 20 ms for up to a
    // minute. Running out of time is not reported here, so callers check partialDownloads()
    // themselves before they go on.
    size_t before = partialDownloads(toolsDir).size();
    auto e = env();
    e.env["VELK_CLI_SOPS_DOWNLOAD_BASE"] = stalling->base();
    pid_t pid = startVelk({"tools", "ensure-sops", "--yes"}, e, home.path + "/velk-output");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (partialDownloads(toolsDir).size() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pid;
  }
  // Returns the raw wait status, to be read with WIFSIGNALED and WTERMSIG. Reaping also makes sure
  // that the process has ended before its files are looked at.
  static int waitFor(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  std::unique_ptr<StallingServer> stalling;
};

// Ctrl+C, SIGTERM or SIGHUP mid-download: velk ends by that signal and leaves
// no partial file; while it runs, the partial file is not executable.
TEST_F(InterruptedDownloadTest, SignalsRemoveThePartialDownload) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    pid_t pid = startStalledDownload();
    auto partial = partialDownloads(toolsDir);
    ASSERT_EQ(partial.size(), 1u) << readFile(home.path + "/velk-output");
    EXPECT_EQ(partial.begin()->second, 0600u);
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = waitFor(pid);
    // The process must have died from the signal itself; an ordinary exit with an error code would
    // fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{});
  }
}

// SIGKILL cannot be caught: the partial file stays, not executable, and the
// next run removes it.
TEST_F(InterruptedDownloadTest, NextRunRemovesWhatAKilledRunLeft) {
  pid_t killed = startStalledDownload();
  ASSERT_EQ(partialDownloads(toolsDir).size(), 1u);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // The next run must not start while the killed one could still count as a running download,
  // which is left alone.
  waitFor(killed);
  EXPECT_EQ(partialDownloads(toolsDir), (std::map<std::string, mode_t>{{"sops.download", 0600}}));

  // Even --check, which installs nothing, clears the leftover.
  auto check = runVelk({"tools", "ensure-sops", "--check"}, env());
  EXPECT_EQ(check.err, kDie + "sops is not installed\n");
  EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{});
}

// A second run while a download is under way neither removes the partial file
// nor writes into it; once the first run has ended, it installs.
TEST_F(InterruptedDownloadTest, ARunningDownloadIsLeftAlone) {
  pid_t running = startStalledDownload();
  ASSERT_EQ(partialDownloads(toolsDir).size(), 1u);
  // Here --check leaves the partial file in place, unlike after a killed run: the file's presence
  // is not what decides, but whether a velk is still writing it.
  auto check = runVelk({"tools", "ensure-sops", "--check"}, env());
  EXPECT_EQ(check.status, 1);
  // This run uses the working server of the base fixture, so its failure comes from the other
  // download and not from a stall.
  auto second = runVelk({"tools", "ensure-sops", "--yes"}, env());
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.ends_with(kDie + "open " + managed + ".download: another velk is downloading into it\n"))
      << second.err;
  EXPECT_EQ(partialDownloads(toolsDir).size(), 1u);

  ASSERT_EQ(::kill(running, SIGTERM), 0);
  // Once the first run is reaped, the same command that was refused above must succeed.
  waitFor(running);
  auto r = runVelk({"tools", "ensure-sops", "--yes"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{"sops"});
}

// An executable partial file that an earlier build left is not kept.
TEST_F(EnsureSopsTest, LeftoverOfAnEarlierBuildIsRemoved) {
  // The file has content and is executable, which would make it a valid managed copy under the
  // name `sops`. Under the download name it must be removed.
  writeManaged(managed + ".download", "#!/bin/sh\necho half a sops\n", 0755);
  auto check = runVelk({"tools", "ensure-sops", "--check"}, env());
  EXPECT_EQ(check.err, kDie + "sops is not installed\n");
  EXPECT_EQ(filesIn(toolsDir), std::set<std::string>{});
}

}  // namespace
}  // namespace velk::test
#endif
