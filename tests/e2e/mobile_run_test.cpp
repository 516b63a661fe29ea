// run-local in Flutter and Expo app repositories through the built binary: the
// run target's port, the device found, created, started or booted through the
// SDK stand-ins of tests/fakes, and the exact tool runs.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_repo.h"
#include "console_lines.h"
#include "support.h"

namespace velk::test {
namespace {

// Far from the ports other tests and common servers use.
constexpr int kBase = 46100;

// The failure tests append this straight after the "Error: exit status N" line, so the usage must
// follow the error with nothing in between.
const std::string kUsage =
    "Usage:\n"
    "  velk run-local [target] [device] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for run-local\n";

// Fixes the port base for the tests here, so the ports they expect are 46100 plus the target's
// slot: chrome 46100, ios-simulator 46101, android-emulator 46102, android-device 46106, macos
// 46109. The extra text is a JSON fragment for the repository's file and brings its own leading
// comma; an empty string adds nothing.
struct App : AppRepo {
  App(const std::string& stack, const std::string& extra) : AppRepo(stack, kBase, extra) {}
};

// What run-local prints before it does any work. The names and ids must agree with the file
// AppRepo writes, so a test that edits that file cannot use this unchanged.
std::string header(const std::string& stack) {
  return kInfo + "Repository: Demo (r-1)\n" + kInfo + "Category: apps | Tech stack: " + stack + " | Project: p-1\n" +
         kInfo + "Mobile default target: chrome\n" + kWarn + "No .tool-versions found, skipping tool bootstrap\n";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FlutterRun, ChromeWithEnvFiles) {
  App app("flutter", R"(,"envFiles":[".env","env/dev.json"])");
  auto r = runVelk({"run-local", "chrome"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole of stderr is compared, so an added, dropped or reordered line fails here, while most
  // other tests look only for single passages.
  EXPECT_EQ(r.err, header("flutter") + kInfo + "Installing dependencies...\n" + kInfo +
                       "Generating localizations...\n" + kOK + "Done!\n" + kInfo + "Using these env files:\n" + kInfo +
                       "  - .env\n" + kInfo + "  - env/dev.json\n" + kInfo +
                       "Going to run Flutter on target chrome (device chrome, port 46100)...\n");
  // Each env file becomes a --dart-define-from-file flag of its own, in the order the repository
  // file lists them, and only the run call gets them.
  EXPECT_EQ(app.calls("flutter"),
            (std::vector<std::string>{
                app.inRoot("pub get"),
                app.inRoot("gen-l10n"),
                app.inRoot("run --no-enable-impeller --web-port 46100 -d chrome --dart-define-from-file=.env "
                           "--dart-define-from-file=env/dev.json"),
            }));
}

// Guards the default for a repository whose category is not "apps": with no target given, the run
// still goes to chrome on port 46100.
TEST(FlutterRun, WithoutATargetArgumentOutsideTheAppsCategoryRunsOnChrome) {
  App app("flutter", "");
  std::string cfg = readFile(app.root + "/.halcyra/run-local.json");
  // 17 is the length of "category":"apps" with its quotes. If AppRepo ever writes that text
  // differently, find gives npos and replace throws, so the test cannot pass on an unedited file.
  cfg.replace(cfg.find(R"("category":"apps")"), 17, R"("category":"mobile")");
  writeFile(app.root + "/.halcyra/run-local.json", cfg);
  auto r = runVelk({"run-local"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app.calls("flutter").back(), app.inRoot("run --no-enable-impeller --web-port 46100 -d chrome"));
}

TEST(FlutterRun, AFailingToolStopsTheRun) {
  App app("flutter", "");
  auto r = runVelk({"run-local", "web"}, app.env({{"VELK_FAKE_FLUTTER_FAIL", "gen-l10n"}}));
  // This is velk's own exit status; the tool's status is reported only in the error text. The Expo
  // test below tells the two apart with a tool that exits with 3.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Error: exit status 1\n" + kUsage)) << r.err;
  EXPECT_EQ(app.calls("flutter"), (std::vector<std::string>{app.inRoot("pub get"), app.inRoot("gen-l10n")}));
}

// Follows the preset "35|pixel8" through every SDK tool: 35 becomes the system image android-35,
// pixel8 becomes the device id pixel_8, and both go into the AVD name platform_api_35_pixel8,
// which the emulator is then started with. Flutter gets the running emulator's serial, not that
// name.
TEST(FlutterRun, AndroidPresetCreatesStartsAndWaitsForTheEmulator) {
  App app("flutter", "");
  std::string sdk = app.scratch.sub("sdk");
  auto r = runVelk({"run-local", "android-emulator", "35|pixel8"},
                   app.env({{"ANDROID_HOME", sdk}, {"VELK_FAKE_BOOT_AFTER", "2"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app.calls("flutter").back(), app.inRoot("run --no-enable-impeller --web-port 46102 -d emulator-5554"));
  // The log also records what the tool read from its input, with the newline written as a
  // backslash and an n. sdkmanager asks for licences to be accepted, hence the y.
  EXPECT_EQ(app.calls("sdkmanager"),
            std::vector<std::string>{"system-images;android-35;google_apis;x86_64\tstdin=y\\n"});
  // avdmanager asks whether to create a custom hardware profile; the "no" on its input keeps it
  // from waiting for an answer.
  EXPECT_EQ(app.calls("avdmanager"),
            std::vector<std::string>{"create avd -n platform_api_35_pixel8 -k "
                                     "system-images;android-35;google_apis;x86_64 -d pixel_8\tstdin=no\\n"});
  // The existing AVDs are listed before anything is started, since one that fits would make the
  // creation unnecessary.
  EXPECT_EQ(app.calls("emulator"),
            (std::vector<std::string>{"-list-avds", "-avd platform_api_35_pixel8 -netdelay none -netspeed full"}));
  auto adb = app.calls("adb");
  // An assertion rather than an expectation, because the checks below read the first call and step
  // back two from the end.
  ASSERT_GE(adb.size(), 4u);
  EXPECT_EQ(adb.front(), "devices");  // nothing running fits yet
  // VELK_FAKE_BOOT_AFTER is 2, so the second query is the one that reports a finished boot: one
  // check would mean velk did not wait, three that it went on asking. The other calls made while
  // waiting are left open.
  int bootChecks = 0;
  for (const auto& call : adb) bootChecks += call == "-s emulator-5554 shell getprop sys.boot_completed";
  EXPECT_EQ(bootChecks, 2);
  // After the wait, the serial of the emulator running the created AVD.
  EXPECT_EQ(std::vector<std::string>(adb.end() - 2, adb.end()),
            (std::vector<std::string>{"devices", "-s emulator-5554 emu avd name"}));
  // Each message is looked for by itself, so their order is not checked here.
  for (const char* line : {
           "No matching Android AVD found; creating one (35, pixel8)...\n",
           "Installing Android system image system-images;android-35;google_apis;x86_64...\n",
           "Creating Android emulator platform_api_35_pixel8...\n",
           "Starting Android emulator platform_api_35_pixel8...\n",
           "Android emulator is ready\n",
           "Going to run Flutter on target android-emulator (device emulator-5554, port 46102)...\n",
       })
    EXPECT_TRUE(has(r.err, kInfo + line)) << line << r.err;
}

TEST(ExpoRun, ChromeAppliesTheEnvFilesToTheServer) {
  App app("react-native-expo", R"(,"envFiles":[".env"])");
  writeFile(app.root + "/.env", "API_URL=http://localhost:3000\nEXPO_PUBLIC_FLAG=on\n");
  auto r = runVelk({"run-local", "chrome"}, app.env({{"VELK_FAKE_ENV", "EXPO_PUBLIC_API_URL,EXPO_PUBLIC_FLAG"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  // The files are applied after the dependencies are installed, for the server only.
  const std::string env = "\tEXPO_PUBLIC_API_URL=http://localhost:3000\tEXPO_PUBLIC_FLAG=on";
  EXPECT_EQ(app.calls("npm"),
            (std::vector<std::string>{
                app.inRoot("install --no-fund --no-audit") + "\tEXPO_PUBLIC_API_URL=<unset>\tEXPO_PUBLIC_FLAG=<unset>",
                app.inRoot("exec -- expo start --web --port 46100") + env,
            }));
  EXPECT_TRUE(has(r.err, kInfo + "Using these env files:\n" + kInfo + "  - .env\n" + kInfo +
                             "Starting Expo web at http://localhost:46100/ ...\n"))
      << r.err;
}

// The native build comes first and the Metro server second, so a failed build must end the run
// before "expo start". The env files belong to the server step: they are neither announced nor set
// for the two calls that did run.
TEST(ExpoRun, AndroidDeviceWhoseBuildFailsStartsNoMetroServer) {
  App app("react-native-expo", R"(,"envFiles":[".env"])");
  writeFile(app.root + "/.env", "API_URL=x\n");
  writeFile(app.android, "device|R58M1234|device|34|SM-S911B\n");
  auto r = runVelk({"run-local", "android-device", "R58M1234"}, app.env({{"VELK_FAKE_NPM_FAIL", "run:android"},
                                                                         {"VELK_FAKE_NPM_EXIT", "3"},
                                                                         {"VELK_FAKE_ENV", "EXPO_PUBLIC_API_URL"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, kInfo + "Starting Expo for target android-device (device R58M1234, Metro port 46106)...\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "npm (test stand-in): run:android failed\nError: exit status 3\n" + kUsage)) << r.err;
  EXPECT_FALSE(has(r.err, "Using these env files")) << r.err;
  EXPECT_EQ(app.calls("npm"),
            (std::vector<std::string>{
                app.inRoot("install --no-fund --no-audit") + "\tEXPO_PUBLIC_API_URL=<unset>",
                app.inRoot("exec -- expo run:android --device R58M1234") + "\tEXPO_PUBLIC_API_URL=<unset>",
            }));
  EXPECT_EQ(app.calls("adb"), std::vector<std::string>{});  // a phone serial needs no lookup
}

// The target is accepted with an underscore, and the bare word "android" picks the connected
// phone, whose serial R58M1234 goes to the build. After a build that succeeds, the server starts
// on the android-device port, 46106.
TEST(ExpoRun, AndroidDeviceBuildsThenStartsTheMetroServer) {
  App app("react-native-expo", "");
  writeFile(app.android, "device|R58M1234|device|34|SM-S911B\n");
  auto r = runVelk({"run-local", "android_device", "android"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app.calls("npm"), (std::vector<std::string>{
                                  app.inRoot("install --no-fund --no-audit"),
                                  app.inRoot("exec -- expo run:android --device R58M1234"),
                                  app.inRoot("exec -- expo start --dev-client --port 46106 --android"),
                              }));
}

// The spaces around the bar in the wish are ignored, and the name must match in full: "iPhone 15
// Pro" is listed first on the same runtime and contains the wished name, yet I15-175 is chosen.
// There is one "expo run:ios" and no separate "expo start".
TEST(ExpoRun, IOSSimulatorIsFoundBootedAndBuiltOnce) {
  App app("react-native-expo", "");
  writeFile(app.xcrun + "/available.json", R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
      {"name": "iPhone 15 Pro", "udid": "PRO-175", "isAvailable": true},
      {"name": "iPhone 15", "udid": "I15-175", "isAvailable": true}]}})");
  auto r = runVelk({"run-local", "ios-simulator", "17 | iPhone 15"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  // The booted list is asked for twice: first it lacks the simulator, which is booted and waited
  // for, and the second time it is there, which gives the "already running" message below.
  EXPECT_EQ(app.calls("xcrun"), (std::vector<std::string>{
                                    "simctl list devices available -j",
                                    "simctl list devices booted -j",
                                    "simctl boot I15-175",
                                    "simctl bootstatus I15-175 -b",
                                    "simctl list devices booted -j",
                                }));
  EXPECT_EQ(app.calls("open"), std::vector<std::string>{"-a Simulator"});
  // The selection is written on both passes, whereas the Simulator app is opened only once.
  EXPECT_EQ(app.calls("defaults"),
            std::vector<std::string>(2, "write com.apple.iphonesimulator CurrentDeviceUDID I15-175"));
  EXPECT_EQ(app.calls("npm"), (std::vector<std::string>{
                                  app.inRoot("install --no-fund --no-audit"),
                                  app.inRoot("exec -- expo run:ios --device I15-175"),
                              }));
  EXPECT_TRUE(has(r.err, kInfo + "Booting iOS simulator...\n")) << r.err;
  EXPECT_TRUE(has(r.err, kInfo + "iOS simulator already running\n")) << r.err;
  EXPECT_TRUE(has(r.err, kInfo + "Starting Expo for target ios-simulator (device I15-175, Metro port 46101)...\n"))
      << r.err;
}

TEST(ExpoRun, MacOSUsesItsSlotOfTheBlock) {
  App app("react-native-expo", "");
  auto r = runVelk({"run-local", "macos"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app.calls("npm").back(), app.inRoot("exec -- expo start --dev-client --port 46109"));
  EXPECT_TRUE(has(r.err, kInfo + "Starting Expo for target macos (device macos, Metro port 46109)...\n")) << r.err;
}

// A failing emulator tells the user why on the terminal: what it writes is
// not sent to the null device.
TEST(FlutterRun, TheStartedEmulatorWritesToTheTerminal) {
  App app("flutter", "");
  std::string sdk = app.scratch.sub("sdk");
  auto r = runVelk({"run-local", "android-emulator", "35|pixel8"}, app.env({{"ANDROID_HOME", sdk},
                                                                            {"VELK_FAKE_EMULATOR_SAY",
                                                                             "emulator: ERROR: x86_64 emulation "
                                                                             "requires hardware acceleration"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "emulator: ERROR: x86_64 emulation requires hardware acceleration\n")) << r.out;
  EXPECT_TRUE(has(r.err, "emulator: ERROR: x86_64 emulation requires hardware acceleration (stderr)\n")) << r.err;
  EXPECT_TRUE(has(r.err, kInfo + "Android emulator is ready\n")) << r.err;
}

// An adb that leaves a process behind holding its output (as a server it
// starts may) must not hold run-local: each call ends with adb itself.
TEST(ExpoRun, AnAdbLeavingAProcessBehindDoesNotHoldTheDeviceLookup) {
  App app("react-native-expo", "");
  writeFile(app.android, "device|emulator-5554|device|35|sdk_gphone64\navdname|emulator-5554|Pixel_8_API_35\n");
  std::string pids = app.scratch.path + "/pids";
  auto killListed = [&] {
    std::istringstream ids(readFile(pids));
    for (pid_t pid; ids >> pid;) {
      if (pid > 0) kill(pid, SIGKILL);
    }
  };
  auto env = app.env({{"VELK_FAKE_ADB_LINGER", "1"}, {"VELK_FAKE_PIDS", pids}});
  // Runs on another thread so that a hang becomes a failure after two minutes instead of blocking
  // the whole test program.
  auto call = std::async(std::launch::async, [&] { return runVelk({"run-local", "android-device", "android"}, env); });
  if (call.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "run-local waited on what adb left behind";
    // This has to come before get(): if velk is waiting for the held output to close, only the end
    // of those processes lets the call return.
    killListed();
  }
  auto r = call.get();
  // Needed on the normal path too, since the leftover processes outlive a run that succeeds.
  killListed();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app.calls("adb"), (std::vector<std::string>{"devices", "-s emulator-5554 emu avd name"}));
  // An emulator is shown by its AVD name, taken from the second adb call, and not by its serial.
  EXPECT_TRUE(
      has(r.err, kInfo + "Starting Expo for target android-device (device Pixel_8_API_35, Metro port 46106)...\n"))
      << r.err;
}

// The repository's own file names things run-local prints; none of them may
// reach the terminal as a control sequence (OSC 52 would set the clipboard).
TEST(ExpoRun, NamesFromTheRepositoryFileAndAdbArePrintedEscaped) {
  App app("react-native-expo", "");
  std::string cfg = readFile(app.root + "/.halcyra/run-local.json");
  cfg.replace(cfg.find(R"("displayName":"Demo")"), 20, R"("displayName":"Demo\u001b]52;c;ZXZpbA==\u0007")");
  cfg.replace(cfg.find(R"("repoId":"r-1")"), 14, R"("repoId":"r\u009b2J")");
  writeFile(app.root + "/.halcyra/run-local.json", cfg);
  // Here the escape byte is real, because the name comes from adb's answer and passes through no
  // JSON parser.
  writeFile(app.android, "device|emulator-5554|device|35|sdk_gphone64\navdname|emulator-5554|Evil\x1b[2JAVD\n");
  auto r = runVelk({"run-local", "android-device", "emulator-5554"}, app.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, kInfo + "Repository: Demo\\x1b]52;c;ZXZpbA==\\a (r\\u009b2J)\n")) << r.err;
  EXPECT_TRUE(has(r.err, "(device Evil\\x1b[2JAVD, Metro port 46106)...\n")) << r.err;
  // The last entry is U+009B in UTF-8, a single character that terminals may take for ESC and [
  // together, so looking for ESC alone would miss it.
  for (const std::string raw : {"\x1b", "\x07", "\xC2\x9B"}) {
    EXPECT_FALSE(has(r.err, raw)) << r.err;
    EXPECT_FALSE(has(r.out, raw)) << r.out;
  }

  // A second command prints the same project name, this time on stdout, and must escape it in the
  // same way.
  auto info = runVelk({"workspace", "info"}, app.env());
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out,
            "Repo root: " + app.root + "\nProject: p-1 (Demo\\x1b]52;c;ZXZpbA==\\a)\nTech stack: react-native-expo\n");
}

}  // namespace
}  // namespace velk::test
#endif
