/*
 * Checks how a target and a device key are turned into the id of a device that is ready for use,
 * and how the run-local step fills in target, port and device id from the config. Every tool call
 * goes to a fake script, so a test describes the attached devices in fixture files, calls
 * PrepareDevice, PrepareAndroidEmulator or resolveMobileContext, and then compares the id with the
 * logged calls. Where the log is expected to be empty, the point is that the target needs no tool
 * at all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mobile/prepare.h"
#include "platform/env.h"
#include "runlocal/mobile.h"
#include "support/captured_console.h"
#include "support/scoped_env.h"
#include "support/support.h"

namespace velk::mobile {
namespace {

// All stand-ins of tests/fakes at once (xcrun, open, defaults, adb, emulator,
// sdkmanager, avdmanager), logging to one file.
class PrepareDeviceTest : public ::testing::Test {
 protected:
  test::CapturedConsole io;
  // Besides PATH, the home folder and the Android SDK variables are redirected or emptied, so an
  // SDK or AVD on the developer's machine can't change the results.
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-ins are POSIX shell scripts";
#endif
    set("PATH", test::fakesDir() + ":" + platform::GetEnvOr("PATH"));
    set("VELK_FAKE_ANDROID_FIXTURE", android);
    set("VELK_FAKE_XCRUN_DIR", xcrunDir);
    set("VELK_FAKE_LOG", log);
    set("ANDROID_HOME", dir.sub("sdk"));
    set("ANDROID_SDK_ROOT", "");
    set("HOME", dir.sub("home"));
    // Starts each test with no Android device, emulator or AVD; tests that need some overwrite
    // this file.
    test::writeFile(android, "");
  }
  void set(const std::string& name, const std::string& value) { env.set(name, value); }
  void xcrunFixture(const std::string& name, const std::string& content) {
    test::writeFile(xcrunDir + "/" + name, content);
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    // No log exists until a script has been called, so the tests that expect no calls get an empty
    // list here and do not try to read an absent file.
    if (!std::filesystem::exists(log)) return lines;
    std::string text = test::readFile(log);
    std::string fakes = test::fakesDir() + "/";
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = text.substr(start, nl - start);
      // Cuts off the folder of the scripts, so a line reads "adb", a tab and the arguments,
      // whatever the location of the source tree. A line with any other start is kept whole.
      lines.push_back(line.starts_with(fakes) ? line.substr(fakes.size()) : line);
    }
    return lines;
  }

  // The path members below are built from dir, so it has to be declared before them.
  test::TempDir dir;
  std::string android = dir.path + "/android.fixture";
  std::string xcrunDir = dir.sub("xcrun");
  std::string log = dir.path + "/calls.log";
  test::ScopedEnv env;
};

TEST_F(PrepareDeviceTest, BrowserAndDesktopTargetsReturnTheKeyAndRunNothing) {
  // The unknown target "tablet" is treated like the browser and desktop ones: the key comes back
  // unchanged, even if it is empty or looks like a preset.
  for (const char* target : {"chrome", "WEB", "macos", "windows", "linux", "tablet"}) {
    for (const char* key : {"", "chrome", "ios", "34|pixel 8"}) {
      auto got = PrepareDevice("", target, key, io);
      ASSERT_TRUE(got) << target << " " << key;
      EXPECT_EQ(*got, key) << target;
    }
  }
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(PrepareDeviceTest, IOSDeviceNeedsARealID) {
  EXPECT_EQ(PrepareDevice("", "ios-device", "00008120-001A2B3C4D5E6F01", io).value(), "00008120-001A2B3C4D5E6F01");
  // "ios" is a general word and not the id of a device, so it is refused just like an empty key.
  // Both spellings of the target are accepted, and the message uses the hyphen for either.
  for (const char* key : {"", "ios"}) {
    auto got = PrepareDevice("", "ios_device", key, io);
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error().message, "device id is required for ios-device (e.g. velk run-local ios-device <UDID>)");
  }
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

// The entries have no device type, so the model has to be matched by name alone. The iPad comes
// first to show that a plain "ios" key skips it.
const std::string kAvailable = R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
    {"name": "iPad Air", "udid": "IPAD", "isAvailable": true},
    {"name": "iPhone 15", "udid": "I15-175", "isAvailable": true},
    {"name": "iPhone 15 Pro", "udid": "PRO-175", "isAvailable": true}],
  "com.apple.CoreSimulator.SimRuntime.iOS-18-0": [
    {"name": "iPhone 15", "udid": "I15-180", "isAvailable": true}]}})";

TEST_F(PrepareDeviceTest, IOSSimulatorPresetMatchesThenBoots) {
  xcrunFixture("available.json", kAvailable);
  // A preset key has the OS wish before the bar and the model after it. The "17" rules out the
  // 18.0 device, which would otherwise win on its version.
  auto got = PrepareDevice("", "ios-simulator", "17|iPhone 15", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "I15-175");
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "xcrun\tsimctl list devices available -j",
                         "xcrun\tsimctl list devices booted -j",
                         "xcrun\tsimctl boot I15-175",
                         "open\t-a Simulator",
                         "xcrun\tsimctl bootstatus I15-175 -b",
                         "defaults\twrite com.apple.iphonesimulator CurrentDeviceUDID I15-175",
                     }));
}

TEST_F(PrepareDeviceTest, IOSSimulatorPresetWithoutMatchCreatesThenBoots) {
  xcrunFixture("available.json", kAvailable);
  xcrunFixture(
      "devicetypes.json",
      R"({"devicetypes": [{"name": "iPhone 16", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"}]})");
  xcrunFixture("runtimes.json",
               R"({"runtimes": [{"name": "iOS 17.5", "identifier": "R175", "version": "17.5", "isAvailable": true}]})");
  xcrunFixture("create.out", "NEW\n");
  // The new simulator is listed as booted, so after the create only the selection follows, with no
  // boot, open or wait in the expected calls.
  xcrunFixture("booted.json", R"({"devices": {"r": [{"udid": "NEW"}]}})");
  auto got = PrepareDevice("", "ios-simulator", "17|iPhone 16", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "NEW");
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "xcrun\tsimctl list devices available -j",
                         "xcrun\tsimctl list devicetypes -j",
                         "xcrun\tsimctl list runtimes -j",
                         "xcrun\tsimctl create 'VELK: iPhone 16' com.apple.CoreSimulator.SimDeviceType.iPhone-16 R175",
                         "xcrun\tsimctl list devices booted -j",
                         "defaults\twrite com.apple.iphonesimulator CurrentDeviceUDID NEW",
                     }));
}

TEST_F(PrepareDeviceTest, IOSSimulatorPlainKeys) {
  xcrunFixture("available.json", kAvailable);
  // Both UDIDs count as booted, which keeps the boot steps out of this test. SOME-UDID does not
  // occur in available.json, so it is accepted without being looked up there.
  xcrunFixture("booted.json", R"({"devices": {"r": [{"udid": "I15-175"}, {"udid": "SOME-UDID"}]}})");
  // "ios": the first available iPhone.
  EXPECT_EQ(PrepareDevice("", "ios-simulator", "ios", io).value(), "I15-175");
  EXPECT_EQ(PrepareDevice("", "ios_simulator", "", io).value(), "I15-175");
  // Anything else is taken as the UDID.
  EXPECT_EQ(PrepareDevice("", "ios-simulator", "SOME-UDID", io).value(), "SOME-UDID");
  EXPECT_EQ(calls().back(), "defaults\twrite com.apple.iphonesimulator CurrentDeviceUDID SOME-UDID");
  // Only the general key needs the listing of available devices, so this failure is provoked with
  // "ios"; its message is passed on unchanged.
  xcrunFixture("fail.available", "no simulators\n");
  auto failed = PrepareDevice("", "ios-simulator", "ios", io);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 3: no simulators\n");
}

// An empty id here means success, not failure: nothing is looked up or started for an emulator
// preset, and the tests of PrepareAndroidEmulator below cover that work.
TEST_F(PrepareDeviceTest, AndroidEmulatorPresetKeyGivesAnEmptyID) {
  auto got = PrepareDevice("", "android-emulator", "34|pixel 8", io);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(PrepareDeviceTest, AndroidLookups) {
  test::writeFile(android,
                  "device|R58M1234|device|34|SM-S911B\n"
                  "device|emulator-5556|device|34|sdk\navdname|emulator-5556|Pixel_8_API_34\n");
  // The serial of a running emulator is exchanged for its AVD name. The word "android" gives the
  // first device listed, R58M1234, and the unknown serial R99 is returned as it is.
  EXPECT_EQ(PrepareDevice(dir.path, "android-device", "emulator-5556", io).value(), "Pixel_8_API_34");
  EXPECT_EQ(PrepareDevice(dir.path, "android-device", "android", io).value(), "R58M1234");
  EXPECT_EQ(PrepareDevice(dir.path, "android-device", "R99", io).value(), "R99");
  auto got = PrepareDevice(dir.path, "android", "", io);
  std::string err = io.err();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "R58M1234");
  EXPECT_NE(err.find("Android device already available\n"), std::string::npos) << err;
}

// Finding no device is not an error: all three calls succeed and fall back to the general id
// "android". Callers can't tell from the status alone that nothing is attached.
TEST_F(PrepareDeviceTest, NothingAttachedAndNothingStartableGivesAndroid) {
  auto emulator = PrepareDevice(dir.path, "android-emulator", "android", io);
  auto device = PrepareDevice(dir.path, "android-device", "", io);
  auto prepared = PrepareAndroidEmulator(dir.path, "", "", "", io);
  std::string err = io.err();
  EXPECT_EQ(emulator.value(), "android");
  EXPECT_EQ(device.value(), "android");
  EXPECT_EQ(prepared.value(), "android");
  EXPECT_NE(err.find("No Android emulator running and no AVD found.\n"), std::string::npos) << err;
}

TEST_F(PrepareDeviceTest, EmulatorPresetReturnsTheExactAVDNameWhenAnotherAVDWasStarted) {
  test::writeFile(android, "avd|Pixel_8_API_34\n");
  auto got = PrepareAndroidEmulator(dir.path, "", "", "34|pixel 8", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  // The name is built from the wishes, 34 and "pixel 8" with its blank removed, and not from the
  // AVD that was started. The console line below shows that Pixel_8_API_34 was the one launched.
  EXPECT_EQ(*got, "platform_api_34_pixel8");
  EXPECT_NE(err.find("Starting Android emulator Pixel_8_API_34...\n"), std::string::npos) << err;
}

TEST_F(PrepareDeviceTest, EmulatorPresetReturnsTheSerialOfTheExactAVD) {
  // The running emulator bears exactly the name built from the preset, so its serial is returned.
  // In the test above no emulator had that name, and the name itself came back.
  test::writeFile(android, "device|emulator-5556|device|34|sdk\navdname|emulator-5556|platform_api_34_pixel8\n");
  auto got = PrepareAndroidEmulator(dir.path, "", "", "34|pixel 8", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "emulator-5556");
  // Wishes given beside a preset key win over its halves: API 35 fits no
  // running emulator, so its AVD is created and started, and its serial is
  // the answer.
  got = PrepareAndroidEmulator(dir.path, "35", "", "34|pixel 8", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "emulator-5554");
  EXPECT_EQ(calls().back(), "adb\t-s emulator-5554 emu avd name");
}

TEST_F(PrepareDeviceTest, EmulatorWithAPlainKeyResolvesTheKey) {
  test::writeFile(android, "device|emulator-5554|device|34|sdk\navdname|emulator-5554|Pixel_8_API_34\n");
  // A key without a bar is not split into wishes. It is resolved like a device key, which turns
  // the serial into the AVD name, the reverse of what a preset gives.
  auto got = PrepareAndroidEmulator(dir.path, "", "", "emulator-5554", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "Pixel_8_API_34");
}

config::RunLocal appConfig(int base, int stride) {
  config::RunLocal cfg;
  cfg.Category = "apps";
  cfg.ports.AppPortBase = base;
  cfg.ports.Stride = stride;
  // An empty mobile block is enough to switch the handling on; without this line
  // resolveMobileContext would leave the arguments as they are.
  cfg.Mobile = config::MobileConfig{};
  return cfg;
}

TEST_F(PrepareDeviceTest, MobileContextWithoutAMobileBlockChangesNothing) {
  config::RunLocal cfg = appConfig(4100, 20);
  cfg.Mobile.reset();
  // "web" would become "chrome" if a mobile block were present, so the unchanged target shows that
  // normalisation is skipped too, along with the port.
  runlocal::RunLocalArgs args{.Target = "web", .DeviceID = "x"};
  ASSERT_TRUE(runlocal::resolveMobileContext(cfg, args, io));
  EXPECT_EQ(args.Target, "web");
  EXPECT_EQ(args.Port, 0);
  EXPECT_EQ(args.DeviceID, "x");
}

TEST_F(PrepareDeviceTest, MobileContextForBrowserAndDesktop) {
  struct Case {
    std::string target, wantTarget;
    int port;
  };
  // Each target has a fixed distance from the port base: 0 for chrome, 9 for macos and 11 for
  // linux, so 4100 becomes 4111 for linux. The device id is the normalised target, as there is no
  // device to name.
  for (const Case& c : std::vector<Case>{
           {"", "chrome", 4100}, {"WEB", "chrome", 4100}, {"macos", "macos", 4109}, {"linux", "linux", 4111}}) {
    runlocal::RunLocalArgs args{.Target = c.target};
    ASSERT_TRUE(runlocal::resolveMobileContext(appConfig(4100, 20), args, io)) << c.target;
    EXPECT_EQ(args.Target, c.wantTarget);
    EXPECT_EQ(args.Instance, 0);
    EXPECT_EQ(args.Port, c.port) << c.target;
    EXPECT_EQ(args.DeviceID, c.wantTarget);
  }
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(PrepareDeviceTest, MobileContextPreparesDevicesButNotTheEmulator) {
  // Port 1 onwards of base 0: nothing listens on such low ports here.
  runlocal::RunLocalArgs args{.Target = "android-device", .DeviceID = "emulator-5554"};
  test::writeFile(android, "device|emulator-5554|device|34|sdk\navdname|emulator-5554|Pixel_8_API_34\n");
  ASSERT_TRUE(runlocal::resolveMobileContext(appConfig(0, 0), args, io));
  // With base 0 and stride 0 the port is just the distance of the target: 6 for an Android device,
  // and further down 2 for the emulator and 1 for the iOS simulator.
  EXPECT_EQ(args.Port, 6);
  EXPECT_EQ(args.DeviceID, "Pixel_8_API_34");

  runlocal::RunLocalArgs emu{.Target = "android-emulator", .OS = "34", .Model = "pixel 8"};
  ASSERT_TRUE(runlocal::resolveMobileContext(appConfig(0, 0), emu, io));
  EXPECT_EQ(emu.Port, 2);
  EXPECT_EQ(emu.DeviceID, "");
  // The single call comes from the android-device step above; the emulator step added none and
  // left its device id empty.
  EXPECT_EQ(calls(), (std::vector<std::string>{"adb\t-s emulator-5554 emu avd name"}));

  xcrunFixture("available.json", kAvailable);
  // Separate OS and Model values have the same effect as the key "17|iPhone 15", and the
  // underscore in the target is replaced by a hyphen.
  runlocal::RunLocalArgs ios{.Target = "ios_simulator", .OS = "17", .Model = "iPhone 15"};
  ASSERT_TRUE(runlocal::resolveMobileContext(appConfig(0, 0), ios, io));
  EXPECT_EQ(ios.Target, "ios-simulator");
  EXPECT_EQ(ios.Port, 1);
  EXPECT_EQ(ios.DeviceID, "I15-175");
  EXPECT_EQ(calls().back(), "defaults\twrite com.apple.iphonesimulator CurrentDeviceUDID I15-175");

  xcrunFixture("fail.available", "no simulators\n");
  // With no id and no wishes the first available iPhone is needed, so the failed listing ends the
  // call and its message reaches the caller unchanged.
  runlocal::RunLocalArgs failing{.Target = "ios-simulator"};
  auto failed = runlocal::resolveMobileContext(appConfig(0, 0), failing, io);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 3: no simulators\n");
}

}  // namespace
}  // namespace velk::mobile
