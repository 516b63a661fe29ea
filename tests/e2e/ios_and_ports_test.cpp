// The iOS half of velk and the port guard through the built binary: the
// simulators and phones that xcrun's stand-in reports, listed, created,
// booted and handed to Flutter and Expo, and a real listener found and ended.
// Where macOS and Linux differ (the device list, a missing device argument),
// each test takes the expectation of the platform this build's branches are
// for; the rest runs the same on both.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_repo.h"
#include "cliupdate/manifest.h"
#include "console_lines.h"
#include "loopback.h"
#include "platform/platform.h"
#include "support.h"
#include "terminal.h"

namespace velk::test {
namespace {

constexpr int kBase = 46300;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An app repository and the xcrun, flutter and npm stand-ins answering from
// a scratch folder.
struct IOSApp : AppRepo {
  explicit IOSApp(const std::string& stack) : AppRepo(stack, kBase) {}
};

// What simctl and xctrace report on a Mac with a phone plugged in: two iOS
// simulators, one unavailable, a watch, the Mac itself and an offline iPad.
const std::string kSimulators = R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
    {"name": "iPhone 15", "udid": "I15-175", "isAvailable": true},
    {"name": "iPad Air", "udid": "IPAD-175", "isAvailable": true},
    {"name": "iPhone 14", "udid": "I14-175", "isAvailable": false}],
  "com.apple.CoreSimulator.SimRuntime.watchOS-10-5": [
    {"name": "Apple Watch Series 9", "udid": "W9-105", "isAvailable": true}]}})";
const std::string kXctrace =
    "== Devices ==\n"
    "Dev Mac (00008103-000A1B2C3D4E5F60)\n"
    "Anna's iPhone (17.5.1) (00008110-001234567890801E)\n"
    "\n"
    "== Devices Offline ==\n"
    "Old iPad (16.7) (00008020-OFFLINE)\n"
    "\n"
    "== Simulators ==\n"
    "iPhone 15 Simulator (17.5) (I15-175)\n";
const std::string kDevicectl =
    "Name            Hostname                 Identifier                             State                Model\n"
    "-------------   ----------------------   ------------------------------------   ------------------   "
    "--------------\n"
    "Anna's iPhone   annas-iphone.local       00008110-001234567890801E              available (paired)   "
    "iPhone 15\n"
    "Old iPad        old-ipad.local           00008020-OFFLINE                       unavailable          iPad\n";

std::string row(const std::string& id, const std::string& name, const std::string& os, const std::string& key) {
  return fmt::format("  {:<38} {:<28} {:<12} {}\n", id, name, os, key);
}

TEST(DevicesListIOS, PhonesAndSimulatorsFromXcrun) {
  if (!platform::IsMacOS()) GTEST_SKIP() << "iOS devices are listed where velk takes its macOS branches";
  // xctrace names the phones; where it fails, devicectl's table does.
  for (bool xctraceFails : {false, true}) {
    IOSApp app("flutter");
    writeFile(app.xcrun + "/available.json", kSimulators);
    writeFile(app.xcrun + "/xctrace.txt", kXctrace);
    writeFile(app.xcrun + "/devicectl.txt", kDevicectl);
    if (xctraceFails) writeFile(app.xcrun + "/fail.xctrace", "xctrace: no Xcode\n");
    std::string phoneOS = xctraceFails ? "iOS" : "iOS 17.5.1";
    auto r = runVelk({"devices", "list", "--platform", "ios"}, app.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Real iOS Devices:\n" + row("00008110-001234567890801E", "Anna's iPhone", phoneOS, "annasiphone") +
                         "\niOS Simulators:\n" + row("IPAD-175", "iPad Air", "iPadOS 17.5", "ipadair") +
                         row("I15-175", "iPhone 15", "iOS 17.5", "iphone15"))
        << "xctrace fails: " << xctraceFails;
    std::vector<std::string> asked = {"xctrace list devices", "simctl list devices available -j"};
    if (xctraceFails) asked.insert(asked.begin() + 1, "devicectl list devices");
    auto calls = app.calls("xcrun");
    std::sort(calls.begin(), calls.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(calls, asked);
  }

  IOSApp app("flutter");
  writeFile(app.xcrun + "/available.json", kSimulators);
  writeFile(app.xcrun + "/xctrace.txt", kXctrace);
  writeFile(app.android, "device|R58M12ABC|device|34|Galaxy S23\n");
  auto r = runVelk({"devices", "list", "--json"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([
  {
    "kind": "device",
    "platform": "ios",
    "id": "00008110-001234567890801E",
    "name": "Anna's iPhone",
    "osVersion": "17.5.1",
    "modelKey": "annasiphone"
  },
  {
    "kind": "device",
    "platform": "android",
    "id": "R58M12ABC",
    "name": "Galaxy S23",
    "osVersion": "34",
    "modelKey": "galaxys23"
  },
  {
    "kind": "simulator",
    "platform": "ios",
    "id": "IPAD-175",
    "name": "iPad Air",
    "osVersion": "17.5",
    "modelKey": "ipadair"
  },
  {
    "kind": "simulator",
    "platform": "ios",
    "id": "I15-175",
    "name": "iPhone 15",
    "osVersion": "17.5",
    "modelKey": "iphone15"
  }
]
)");

  // Nothing answers: the groups are there, empty, and the command succeeds.
  IOSApp bare("flutter");
  r = runVelk({"devices", "list", "--platform", "ios"}, bare.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Real iOS Devices:\n(none)\n\niOS Simulators:\n(none)\n");
}

// A missing device argument lists what the target can run on: xcrun's
// answer where velk takes its macOS branches, a refusal elsewhere.
TEST(IOSRun, AMissingDeviceArgumentNamesTheDevicesOfTheTarget) {
  struct Case {
    std::string target;
    std::string mac;
    std::string linux;
  } cases[] = {
      {"ios-device",
       fmt::format("{:<40} {:<30} {:<14} {}\n", "ID", "NAME", "OS", "MODEL") +
           fmt::format("{:<40} {:<30} {:<14} {}", "00008110-001234567890801E", "Anna's iPhone", "iOS 17.5.1",
                       "annasiphone"),
       "Could not list devices: iOS devices are only available on macOS"},
      {"ios-simulator",
       fmt::format("{:<40} {:<30} {:<14} {}\n", "ID", "NAME", "OS", "MODEL") +
           fmt::format("{:<40} {:<30} {:<14} {}\n", "IPAD-175", "iPad Air", "iPadOS 17.5", "ipadair") +
           fmt::format("{:<40} {:<30} {:<14} {}", "I15-175", "iPhone 15", "iOS 17.5", "iphone15"),
       "Could not list devices: iOS simulators are only available on macOS"},
  };
  for (const Case& c : cases) {
    IOSApp app("flutter");
    writeFile(app.xcrun + "/available.json", kSimulators);
    writeFile(app.xcrun + "/xctrace.txt", kXctrace);
    auto r = runVelk({"run-local", c.target}, app.env());
    EXPECT_EQ(r.status, 1) << c.target;
    std::string listing = platform::IsMacOS() ? "Available devices:\n" + c.mac : c.linux;
    EXPECT_TRUE(r.err.starts_with(kDie + c.target + " requires a device argument\n\n" + listing + "\n"))
        << c.target << "\n"
        << r.err;
    EXPECT_EQ(app.calls("flutter"), std::vector<std::string>{}) << c.target;
  }
}

// No simulator fits the wish: one is created from the best runtime and
// device type, booted with the Simulator app shown and selected, and its
// UDID goes to Flutter.
TEST(IOSRun, FlutterOnASimulatorCreatedForTheWish) {
  IOSApp app("flutter");
  writeFile(app.xcrun + "/available.json", R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
      {"name": "iPhone 15 Pro", "udid": "PRO-175", "isAvailable": true}]}})");
  writeFile(app.xcrun + "/devicetypes.json", R"({"devicetypes": [
      {"name": "iPad Pro 11-inch", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPad-Pro-11"},
      {"name": "iPhone 16 Pro", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro"},
      {"name": "iPhone 16", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"}]})");
  writeFile(app.xcrun + "/runtimes.json", R"({"runtimes": [
      {"name": "iOS 17.5", "identifier": "com.apple.CoreSimulator.SimRuntime.iOS-17-5", "version": "17.5", "isAvailable": true},
      {"name": "iOS 18.0", "identifier": "com.apple.CoreSimulator.SimRuntime.iOS-18-0", "version": "18.0", "isAvailable": true},
      {"name": "watchOS 11.0", "identifier": "com.apple.CoreSimulator.SimRuntime.watchOS-11-0", "version": "11.0", "isAvailable": true}]})");
  writeFile(app.xcrun + "/create.out", "NEW-UDID-1\n");
  auto r = runVelk({"run-local", "ios-simulator", "18|iPhone 16"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app.calls("xcrun"), (std::vector<std::string>{
                                    "simctl list devices available -j",
                                    "simctl list devicetypes -j",
                                    "simctl list runtimes -j",
                                    "simctl create 'VELK: iPhone 16' com.apple.CoreSimulator.SimDeviceType.iPhone-16 "
                                    "com.apple.CoreSimulator.SimRuntime.iOS-18-0",
                                    "simctl list devices booted -j",
                                    "simctl boot NEW-UDID-1",
                                    "simctl bootstatus NEW-UDID-1 -b",
                                    "simctl list devices booted -j",
                                }));
  EXPECT_EQ(app.calls("open"), std::vector<std::string>{"-a Simulator"});
  EXPECT_EQ(app.calls("defaults"),
            std::vector<std::string>(2, "write com.apple.iphonesimulator CurrentDeviceUDID NEW-UDID-1"));
  ASSERT_FALSE(app.calls("flutter").empty());
  EXPECT_EQ(app.calls("flutter").back(), app.inRoot("run --no-enable-impeller --web-port 46301 -d NEW-UDID-1"));
  EXPECT_TRUE(has(r.err, kInfo + "No matching iOS simulator found; creating one (18, iPhone 16)...\n" + kInfo +
                             "Creating iOS simulator \"VELK: iPhone 16\"...\n" + kInfo +
                             "Created iOS simulator \"VELK: iPhone 16\" (NEW-UDID-1)\n" + kInfo +
                             "Booting iOS simulator...\n" + kInfo + "iOS simulator is ready\n"))
      << r.err;
}

// A phone's UDID is handed on unchanged, with nothing asked of xcrun; the
// bare platform word is refused with the example.
TEST(IOSRun, PhonesAreHandedOnByTheirUDID) {
  const std::string udid = "00008110-001234567890801E";
  struct Case {
    std::string stack;
    std::string tool;
    std::vector<std::string> calls;
  } cases[] = {
      {"flutter", "flutter", {"pub get", "gen-l10n", "run --no-enable-impeller --web-port 46303 -d " + udid}},
      {"react-native-expo", "npm", {"install --no-fund --no-audit", "exec -- expo run:ios --device " + udid}},
  };
  for (const Case& c : cases) {
    IOSApp app(c.stack);
    auto r = runVelk({"run-local", "ios-device", udid}, app.env());
    EXPECT_EQ(r.status, 0) << c.stack << "\n" << r.err;
    std::vector<std::string> want;
    for (const auto& call : c.calls) want.push_back(app.inRoot(call));
    EXPECT_EQ(app.calls(c.tool), want) << c.stack;
    EXPECT_EQ(app.calls("xcrun"), std::vector<std::string>{}) << c.stack;
    EXPECT_EQ(app.calls("open"), std::vector<std::string>{}) << c.stack;

    IOSApp refused(c.stack);
    r = runVelk({"run-local", "ios-device", "ios"}, refused.env());
    EXPECT_EQ(r.status, 1) << c.stack;
    EXPECT_TRUE(has(r.err, "device id is required for ios-device (e.g. velk run-local ios-device <UDID>)")) << r.err;
    EXPECT_EQ(refused.calls(c.tool), std::vector<std::string>{}) << c.stack;
  }
}

TEST(IOSRun, SelfUpdateFetchesTheFileOfThisPlatform) {
  std::string os = platform::IsMacOS() ? "darwin" : "linux";
#if defined(__x86_64__)
  std::string cpu = "amd64";
#else
  std::string cpu = "arm64";
#endif
  EXPECT_EQ(cliupdate::platformKey(), os + "_" + cpu);
  EXPECT_EQ(cliupdate::artifactFilename(cliupdate::platformKey()).value(), "velk-" + os + "-" + cpu);
}

// A process that listens on 127.0.0.1:port until it is ended; its id, or -1.
pid_t startListener(int port, int& readyFd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string script = fmt::format(
      "import socket, time; s = socket.socket(); s.bind(('127.0.0.1', {})); s.listen(); "
      "print('ready', flush=True); time.sleep(600)",
      port);
  std::string a0 = "python3", a1 = "-c";
  char* argv[] = {a0.data(), a1.data(), script.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  readyFd = fds[0];
  return pid;
}

// The port guard finds a real listener (through /proc on Linux, lsof where
// velk takes its macOS branches), names it, and on "yes" ends it so that the
// server can start; any other answer stops the run and leaves it running.
TEST(PortGuard, ARealListenerIsNamedAndEndedOnlyOnYes) {
  struct Case {
    std::string answer;
    bool kills;
  } cases[] = {{" YES ", true}, {"n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("answer " + c.answer);
    // Below the ephemeral range and held by this process: a port picked in
    // that range can be the source port of any other connection on the machine.
    int port = unusedPort();
    ASSERT_GT(port, 0);
    TempDir dir;
    TempDir scratch;
    std::string root = dir.sub("site");
    gitInit(root);
    writeFile(root + "/.halcyra/run-local.json",
              R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":"web",)"
              R"("techStack":"hugo","ports":{"homepage":)" +
                  std::to_string(port) + "}}");
    int ready = -1;
    pid_t listener = startListener(port, ready);
    ASSERT_GT(listener, 0);
    char buf[16] = {};
    // Kept open while the listener lives: it must never meet a closed pipe.
    ASSERT_GT(::read(ready, buf, sizeof buf), 0) << "the listener did not start";

    std::string log = scratch.path + "/calls.log";
    TerminalVelk velk({"run-local"}, {.cwd = root,
                                      .env = {{"PATH", fakesDir() + "/tools:" + fakesDir() + ":" + std::getenv("PATH")},
                                              {"VELK_FAKE_LOG", log},
                                              {"VELK_FAKE_STATE", scratch.path}}});
    EXPECT_TRUE(velk.waitFor("Kill process(es) and continue? [y/N] ")) << velk.output();
    velk.type(c.answer + "\n");
    int status = velk.wait();
    std::string out = velk.output();
    std::string pid = std::to_string(listener);
    // The command line as the system shows it: the interpreter may be named
    // by its full path.
    std::string named = kWarn + "Port " + std::to_string(port) + " is already in use locally.\n" + kInfo +
                        "Process(es) using port " + std::to_string(port) + ":\nPID " + pid + ": ";
    size_t at = out.find(named);
    ASSERT_NE(at, std::string::npos) << out;
    std::string described = out.substr(at + named.size(), out.find('\n', at + named.size()) - at - named.size());
    EXPECT_TRUE(described.ends_with("python3 -c import socket, time; s = socket.socket(); s.bind(('127.0.0.1', " +
                                    std::to_string(port) +
                                    ")); s.listen(); print('ready', flush=True); time.sleep(600)"))
        << described;
    int waited = 0;
    if (c.kills) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_TRUE(has(out, kInfo + "Killing PID " + pid + "...\n" + kInfo + "Port " + std::to_string(port) +
                               " is now available.\n"))
          << out;
      EXPECT_TRUE(has(readFile(log), "hugo\tserver --port " + std::to_string(port))) << readFile(log);
      ASSERT_EQ(::waitpid(listener, &waited, 0), listener);
      EXPECT_TRUE(WIFSIGNALED(waited) && WTERMSIG(waited) == SIGTERM) << waited;
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_TRUE(has(out, "Aborted because port " + std::to_string(port) + " is still in use.")) << out;
      EXPECT_EQ(readFile(log), "");
      EXPECT_EQ(::waitpid(listener, &waited, WNOHANG), 0) << "the listener was ended";
      ::kill(listener, SIGKILL);
      ::waitpid(listener, &waited, 0);
    }
    ::close(ready);
  }
}

}  // namespace
}  // namespace velk::test
#endif
