// The device list against Debian's real adb with no phone attached: adb
// starts its server daemon on the first call, on a port and in a HOME of the
// test's own, so no other adb on the machine is asked or disturbed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "executil/executil.h"
#include "harness.h"
#include "loopback.h"

namespace velk::test::real {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNothingListed =
    "Real iOS Devices:\n(none)\n\n"
    "Real Android Devices:\n(none)\n\n"
    "iOS Simulators:\n(none)\n\n"
    "Android Emulators:\n(none)\n";

// The first executable adb in the PATH, which must not be a stand-in.
std::string realADB(const std::string& path) {
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/adb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The app's environment with nothing of tests/fakes on PATH (not even the
// Docker link), the SDK variables cleared so only PATH's adb answers, and
// adb's server, keys and log kept to the test.
struct AdbRun {
  App app{"fastapi", "{}"};  // devices list needs no repository; any folder serves as its working directory
  int serverPort = unusedPort();
  std::string adb;
  VelkEnv env;

  AdbRun() {
    env = app.env({{"ANDROID_HOME", ""},
                   {"ANDROID_SDK_ROOT", ""},
                   {"ANDROID_ADB_SERVER_PORT", std::to_string(serverPort)},
                   {"ADB_VENDOR_KEYS", ""},
                   {"TMPDIR", app.dir.sub("tmp")}});
    std::string path, linkDir = app.dir.path + "/bin";
    std::istringstream dirs(env.env["PATH"]);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (dir.empty() || dir == linkDir || dir.starts_with(fakesDir())) continue;
      path += (path.empty() ? "" : ":") + dir;
    }
    adb = realADB(path);
    if (!adb.empty()) env.env["PATH"] = fs::path(adb).parent_path().string() + ":" + path;
  }

  // Stops the daemon the way a developer does, whoever started it.
  void killServer() const {
    if (!listening(serverPort)) return;
    executil::Options o;
    o.extraEnv = {"HOME=" + app.home.path, "ANDROID_ADB_SERVER_PORT=" + std::to_string(serverPort),
                  "TMPDIR=" + env.env.at("TMPDIR")};
    o.in = executil::Stdin::null;
    o.out = executil::Stream::capture;
    o.err = executil::Stream::capture;
    o.timeout = 30s;
    auto r = executil::Run(adb, {"kill-server"}, o);
    EXPECT_TRUE(r && r->status == 0) << (r ? r->err : r.error().message);
  }

  // Nothing of adb is left once its server was stopped: no process that
  // carries the marker, nobody on the server's port.
  void expectNothingLeft() const {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<pid_t> left = processesOf(app);
    while ((!left.empty() || listening(serverPort)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      left = processesOf(app);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " adb processes outlived adb kill-server";
    EXPECT_FALSE(listening(serverPort)) << "the adb server still holds port " << serverPort;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }

  ~AdbRun() {
    killServer();
    for (pid_t pid : processesOf(app)) ::kill(pid, SIGKILL);
  }
};

// Each listing is asked once of an adb whose server is not running yet,
// which starts it, and once more of that running server: both print what
// velk prints for no devices, and nothing else.
TEST(RealAdb, NoPhoneAttachedListsEveryGroupEmptyWithTheServerColdAndWarm) {
  AdbRun run;
  ASSERT_FALSE(run.adb.empty()) << "adb is not installed: run scripts/install-real-servers";
  ASSERT_FALSE(fs::canonical(run.adb).string().starts_with(fakesDir())) << run.adb;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"devices", "list"}, kNothingListed},
      {{"devices", "list", "--json"}, "null\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ASSERT_FALSE(listening(run.serverPort)) << "an adb server already runs on port " << run.serverPort;
    for (const char* server : {"cold", "warm"}) {
      SCOPED_TRACE(server);
      velk::test::Run r = runVelk(c.args, run.env);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      // The listing came from the real adb, run with velk's environment:
      // its server took the private port, its keys went to the test's HOME.
      // Every adb client shares that server, so it outlives the listing, as
      // it does after a developer's own `adb devices`.
      EXPECT_TRUE(listening(run.serverPort)) << "no adb server on port " << run.serverPort;
      EXPECT_FALSE(processesOf(run.app).empty()) << "the adb server does not carry the marker";
      EXPECT_TRUE(fs::exists(run.app.home.path + "/.android/adbkey"));
    }
    run.killServer();
    run.expectNothingLeft();
  }
}

}  // namespace
}  // namespace velk::test::real
