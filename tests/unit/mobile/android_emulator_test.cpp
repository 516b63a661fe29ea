#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mobile/android_emulator.h"
#include "platform/env.h"
#include "support/captured_console.h"
#include "support/scoped_env.h"
#include "support/support.h"

namespace velk::mobile {
namespace {

// The API part keeps only digits and falls back to 35 when there are none, so "android-34" gives
// 34 and "latest" gives 35. The model is lowercased and stripped to letters and digits, and
// becomes "device" when nothing is left, as with "!!".
TEST(AndroidNames, AVDNameImageAndProfile) {
  EXPECT_EQ(androidAVDName("34", "Pixel 8 Pro"), "platform_api_34_pixel8pro");
  EXPECT_EQ(androidAVDName("", ""), "platform_api_35_device");
  EXPECT_EQ(androidAVDName("android-34", "Galaxy S23"), "platform_api_34_galaxys23");
  EXPECT_EQ(androidAVDName("latest", "!!"), "platform_api_35_device");
  EXPECT_EQ(androidSystemImage("34"), "system-images;android-34;google_apis;x86_64");
  EXPECT_EQ(androidSystemImage(""), "system-images;android-35;google_apis;x86_64");
  struct Case {
    std::string model, profile;
  };
  // Spacing and case do not matter for a known model, so "pixel8" and "Pixel 7" both reach a
  // numbered profile. A near miss such as "Pixel 8a" must not be taken for pixel_8; it gets the
  // generic pixel profile, as do other makes and an empty model.
  for (const Case& c : std::vector<Case>{{"Pixel 7", "pixel_7"},
                                         {"pixel8", "pixel_8"},
                                         {"Pixel 8 Pro", "pixel_8_pro"},
                                         {"Pixel 8a", "pixel"},
                                         {"Galaxy S23", "pixel"},
                                         {"", "pixel"}}) {
    EXPECT_EQ(androidDeviceProfile(c.model), c.profile) << c.model;
  }
  // Digits are joined across whatever separates them: "API 3.4" loses the letters, space and dot
  // and leaves "34".
  EXPECT_EQ(androidAPIDigits("API 3.4"), "34");
  EXPECT_EQ(androidNormKey("Pixel_8_API_34"), "pixel8api34");
}

// A preset is recognised by its bar, even with both sides empty. The exception is text starting
// with "emulator-", which is a device serial; "emulator|x" lacks the hyphen and still counts.
TEST(AndroidPreset, WhatCountsAndHowItSplits) {
  for (const char* key : {"", "android", "emulator-5554|x", "pixel8", "emulator-5554"})
    EXPECT_FALSE(isAndroidDevicePreset(key)) << key;
  for (const char* key : {"34|pixel 8", "|", "emulator|x", "a|b|c"}) EXPECT_TRUE(isAndroidDevicePreset(key)) << key;

  AndroidPreset p = parseAndroidPreset("34 | pixel 8");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.os, "34");
  EXPECT_EQ(p.model, "pixel 8");
  // Only the first bar splits, so later ones stay in the model: " 35|pixel|8 " gives "35" and
  // "pixel|8", with the outer spaces trimmed.
  p = parseAndroidPreset(" 35|pixel|8 ");
  EXPECT_EQ(p.os, "35");
  EXPECT_EQ(p.model, "pixel|8");
  // A rejected key leaves both fields empty, so nothing half parsed can be used by a caller that
  // forgets to look at ok.
  p = parseAndroidPreset("emulator-5554|x");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.os, "");
  EXPECT_EQ(p.model, "");
}

TEST(AndroidAVDMatchesPreset, ExactNameOrContainment) {
  struct Case {
    std::string name, os, model;
    bool match;
  };
  // An empty wish places no condition on the name. Otherwise each given part has to fit after
  // normalising: "Pixel_8_API_34" becomes "pixel8api34", which contains both "pixel8" and "34" but
  // not "35". One part that does not fit is enough to reject the name.
  const std::vector<Case> cases = {
      {"anything", "", "", true},
      {"platform_api_34_pixel8", "34", "Pixel 8", true},
      {"Pixel_8_API_34", "34", "pixel 8", true},
      {"Pixel_8_API_34", "", "pixel 8", true},
      {"Pixel_8_API_34", "35", "", false},
      {"Pixel_7_API_34", "34", "pixel 8", false},
      {"platform_api_35_device", "", "Galaxy", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(androidAVDMatchesPreset(c.name, c.os, c.model), c.match) << c.name << " " << c.os << "|" << c.model;
}

TEST(AndroidSDKHome, TrimmedVariablesThenTheHomeFolders) {
  std::map<std::string, std::string> env;
  std::vector<std::string> existing;
  // Both lambdas capture by reference, so each change to env or existing below is seen by the next
  // call. The steps build on one another and cannot be reordered freely.
  auto getenv = [&](const std::string& n) { return env.count(n) ? env.at(n) : std::string(); };
  auto exists = [&](const std::string& p) { return std::find(existing.begin(), existing.end(), p) != existing.end(); };

  EXPECT_EQ(AndroidSDKHome(SDKSearch::forEmulators, getenv, exists), "");
  env["HOME"] = " /home/dev ";
  // With both folders present, Android/Sdk wins over Library/Android/sdk. HOME itself is trimmed
  // before the folder names are appended.
  existing = {"/home/dev/Library/Android/sdk", "/home/dev/Android/Sdk"};
  EXPECT_EQ(AndroidSDKHome(SDKSearch::forEmulators, getenv, exists), "/home/dev/Android/Sdk");
  existing = {"/home/dev/Library/Android/sdk"};
  EXPECT_EQ(AndroidSDKHome(SDKSearch::forEmulators, getenv, exists), "/home/dev/Library/Android/sdk");
  // /opt/root is not in existing, yet it is returned: a set variable is taken without checking the
  // folder, and it comes before the home folders.
  env["ANDROID_SDK_ROOT"] = " /opt/root ";
  EXPECT_EQ(AndroidSDKHome(SDKSearch::forEmulators, getenv, exists), "/opt/root");
  // A variable holding only blanks counts as unset, so the search moves on to ANDROID_SDK_ROOT.
  // Once ANDROID_HOME has real text, it takes precedence.
  env["ANDROID_HOME"] = "   ";
  EXPECT_EQ(AndroidSDKHome(SDKSearch::forEmulators, getenv, exists), "/opt/root");
  env["ANDROID_HOME"] = "\t/opt/home\n";
  EXPECT_EQ(AndroidSDKHome(SDKSearch::forEmulators, getenv, exists), "/opt/home");
}

TEST(AndroidCLITool, SearchPathThenTheSDKFolders) {
  std::vector<std::string> onPath;
  std::vector<std::string> existing;
  auto look = [&](const std::string& n) -> std::optional<std::string> {
    if (std::find(onPath.begin(), onPath.end(), n) != onPath.end()) return "/usr/bin/" + n;
    return std::nullopt;
  };
  auto exists = [&](const std::string& p) { return std::find(existing.begin(), existing.end(), p) != existing.end(); };

  auto got = androidCLITool("avdmanager", "/sdk", look, exists);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "avdmanager not found in Android SDK");
  // The order comes from the function and not from this list: tools/bin stands first here but
  // loses to cmdline-tools/current, and latest, added below, beats both.
  existing = {"/sdk/tools/bin/avdmanager", "/sdk/cmdline-tools/current/bin/avdmanager"};
  EXPECT_EQ(androidCLITool("avdmanager", "/sdk", look, exists).value(), "/sdk/cmdline-tools/current/bin/avdmanager");
  existing.push_back("/sdk/cmdline-tools/latest/bin/avdmanager");
  EXPECT_EQ(androidCLITool("avdmanager", "/sdk", look, exists).value(), "/sdk/cmdline-tools/latest/bin/avdmanager");
  // A tool on the search path wins over the SDK folders and is returned as its bare name, not as
  // the /usr/bin path that look reports.
  onPath = {"avdmanager"};
  EXPECT_EQ(androidCLITool("avdmanager", "/sdk", look, exists).value(), "avdmanager");
}

TEST(ResolveAndroidEmulatorBinary, SearchPathThenTheSDK) {
  bool onPath = false;
  bool inSDK = false;
  auto look = [&](const std::string& n) -> std::optional<std::string> {
    if (onPath) return "/usr/bin/" + n;
    return std::nullopt;
  };
  auto exists = [&](const std::string& p) { return inSDK && p == "/sdk/emulator/emulator"; };
  // The two errors tell apart having no SDK folder at all and having one that lacks
  // emulator/emulator.
  EXPECT_EQ(resolveAndroidEmulatorBinary("", look, exists).error().message, "android SDK not found");
  EXPECT_EQ(resolveAndroidEmulatorBinary("/sdk", look, exists).error().message, "emulator binary not found");
  inSDK = true;
  EXPECT_EQ(resolveAndroidEmulatorBinary("/sdk", look, exists).value(), "/sdk/emulator/emulator");
  onPath = true;
  EXPECT_EQ(resolveAndroidEmulatorBinary("/sdk", look, exists).value(), "emulator");
}

TEST(UsableADBSerials, SecondFieldExactlyDevice) {
  // Fields may be separated by tabs or runs of spaces, and further fields such as product:sdk are
  // ignored. Offline and unauthorized entries, the heading and blank lines yield no serial.
  EXPECT_EQ(UsableADBSerials("List of devices attached\nR58M\tdevice\nemulator-5554\toffline\nX unauthorized\n"
                             "emulator-5556   device product:sdk\n\n"),
            (std::vector<std::string>{"R58M", "emulator-5556"}));
}

// The adb, emulator, sdkmanager and avdmanager stand-ins of tests/fakes
// driven by one fixture, with the SDK variables pointing into the test's own
// folder.
class AndroidStandIns : public ::testing::Test {
 protected:
  test::CapturedConsole io;
  void SetUp() override {
#ifdef _WIN32
    // Skipping in SetUp also keeps the test body from running.
    GTEST_SKIP() << "the Android stand-ins are POSIX shell scripts";
#endif
    set("PATH", test::fakesDir() + ":" + platform::GetEnvOr("PATH"));
    set("VELK_FAKE_ANDROID_FIXTURE", fixture);
    set("VELK_FAKE_LOG", log);
    set("ANDROID_HOME", dir.sub("sdk"));
    set("ANDROID_SDK_ROOT", "");
    set("HOME", dir.sub("home"));
    // The file has to exist even for tests that write no fixture, because untilAttached reads it.
    // Empty means no devices and no AVDs.
    test::writeFile(fixture, "");
  }
  void set(const std::string& name, const std::string& value) { env.set(name, value); }
  std::vector<std::string> calls(const std::string& program = "") const {
    std::vector<std::string> lines;
    std::string text = std::filesystem::exists(log) ? test::readFile(log) : "";
    std::string prefix = program.empty() ? "" : test::fakesDir() + "/" + program + "\t";
    size_t start = 0;
    // Only text ended by a newline becomes an entry, so an unfinished last line is left out.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = text.substr(start, nl - start);
      if (line.starts_with(prefix)) lines.push_back(program.empty() ? line : line.substr(prefix.size()));
    }
    return lines;
  }
  // A pause that waits until the started emulator stand-in has attached its
  // device, so the boot wait does not spin through its attempts meanwhile.
  Pause untilAttached() {
    // The lambda uses this fixture's members, so it must not outlive the test. It looks for any
    // "avdname|" line, so a test using it should not put one in the fixture beforehand, or the
    // wait ends at once.
    return [this] {
      ++pauses;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (test::readFile(fixture).find("avdname|") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    };
  }

  // Members are initialised in declaration order, and fixture and log are built from dir.path, so
  // dir has to stay above them.
  test::TempDir dir;
  std::string fixture = dir.path + "/android.fixture";
  std::string log = dir.path + "/calls.log";
  test::ScopedEnv env;
  int pauses = 0;
};

TEST_F(AndroidStandIns, MatchPrefersTheExactNameThenContainment) {
  // Both names fit the wish, and the looser one is listed first, so only a preference for the
  // exact generated name gives this result.
  test::writeFile(fixture, "avd|Pixel_8_API_34\navd|platform_api_34_pixel8\n");
  EXPECT_EQ(matchAndroidAVD("34", "Pixel 8", "emulator", io).value(), "platform_api_34_pixel8");
  test::writeFile(fixture, "avd|Pixel_7_API_34\navd|Pixel_8_API_34\navd|Pixel_8_API_35\n");
  EXPECT_EQ(matchAndroidAVD("34", "pixel 8", "emulator", io).value(), "Pixel_8_API_34");
  EXPECT_EQ(matchAndroidAVD("", "", "emulator", io).value(), "Pixel_7_API_34");
  // Finding no match is a success with an empty name; an error is kept for a failed listing, as
  // checked at the end.
  EXPECT_EQ(matchAndroidAVD("33", "", "emulator", io).value(), "");
  test::writeFile(fixture, "");
  EXPECT_EQ(matchAndroidAVD("", "", "emulator", io).value(), "");
  set("VELK_FAKE_EMULATOR_FAIL", "1");
  auto failed = matchAndroidAVD("", "", "emulator", io);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 1: emulator: ERROR: cannot list AVDs\n");
}

TEST_F(AndroidStandIns, CreateInstallsTheImageAndCreatesWithTheModelsProfile) {
  auto got = createAndroidAVD("34", "Pixel 8 Pro", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "platform_api_34_pixel8pro");
  std::string fakes = test::fakesDir();
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         fakes + "/sdkmanager\tsystem-images;android-34;google_apis;x86_64\tstdin=y\\n",
                         fakes + "/avdmanager\tcreate avd -n platform_api_34_pixel8pro -k "
                                 "system-images;android-34;google_apis;x86_64 -d pixel_8_pro\tstdin=no\\n",
                     }));
  EXPECT_NE(err.find("Installing Android system image system-images;android-34;google_apis;x86_64...\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Creating Android emulator platform_api_34_pixel8pro...\n"), std::string::npos) << err;
}

TEST_F(AndroidStandIns, AMissingProfileFallsBackToPixelOnce) {
  set("VELK_FAKE_AVD_PROFILES", "pixel");
  set("VELK_FAKE_SDKMANAGER_EXIT", "1");  // ignored
  // The failing sdkmanager does not stop the creation. The first avdmanager call fails because
  // only "pixel" is a known profile here, and the second repeats it with that profile.
  auto got = createAndroidAVD("", "Pixel 8", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "platform_api_35_pixel8");
  EXPECT_EQ(calls("avdmanager"),
            (std::vector<std::string>{
                "create avd -n platform_api_35_pixel8 -k system-images;android-35;google_apis;x86_64 -d pixel_8\t"
                "stdin=no\\n",
                "create avd -n platform_api_35_pixel8 -k system-images;android-35;google_apis;x86_64 -d pixel\t"
                "stdin=no\\n",
            }));
  EXPECT_NE(err.find("Device profile \"pixel_8\" not found in Android SDK; falling back to generic pixel profile\n"),
            std::string::npos)
      << err;
}

TEST_F(AndroidStandIns, CreateFailuresReturnTheFirstError) {
  set("VELK_FAKE_AVD_PROFILES", "");
  auto got = createAndroidAVD("34", "Pixel 8", io);
  auto generic = createAndroidAVD("34", "Galaxy S23", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "exit status 1");
  ASSERT_FALSE(generic);
  // pixel_8 and its fallback, then the generic profile tried once only.
  auto avd = calls("avdmanager");
  // Pixel 8 accounts for two calls, pixel_8 and then pixel. Galaxy S23 already maps to pixel, so a
  // retry would be the same command and it adds only one, at index 2.
  ASSERT_EQ(avd.size(), 3u);
  EXPECT_NE(avd[2].find("-n platform_api_34_galaxys23 -k system-images;android-34;google_apis;x86_64 -d pixel\t"),
            std::string::npos)
      << avd[2];
}

TEST_F(AndroidStandIns, CreateNeedsAnSDKHome) {
  set("ANDROID_HOME", " ");
  auto got = createAndroidAVD("34", "Pixel 8", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "ANDROID_HOME or ANDROID_SDK_ROOT is required to create Android emulators");
  // The SDK check comes before any tool is run, so a refused creation leaves no trace in the log.
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(AndroidStandIns, SerialsAndAVDNames) {
  // One phone, two usable emulators and one offline emulator that does have an AVD name, so the
  // lookups below must filter by state as well as by name.
  test::writeFile(fixture,
                  "device|R58M1234|device|34|SM-S911B\n"
                  "device|emulator-5554|device|34|sdk\navdname|emulator-5554|Pixel_8_API_34\n"
                  "device|emulator-5556|device|35|sdk\navdname|emulator-5556|platform_api_35_pixel8\n"
                  "device|emulator-5558|offline|35|sdk\navdname|emulator-5558|Offline_AVD\n");
  EXPECT_EQ(resolveAndroidDeviceName("R58M1234", io), "R58M1234");
  EXPECT_EQ(calls(), std::vector<std::string>{});  // no adb call for a phone
  EXPECT_EQ(resolveAndroidDeviceName("emulator-5554", io), "Pixel_8_API_34");
  EXPECT_EQ(resolveAndroidDeviceName("emulator-5560", io), "emulator-5560");  // adb fails
  EXPECT_EQ(findAndroidEmulatorSerialForAVD(dir.path, "platform_api_35_pixel8", io), "emulator-5556");
  EXPECT_EQ(findAndroidEmulatorSerialForAVD(dir.path, "Offline_AVD", io), "");
  EXPECT_EQ(findAndroidEmulatorSerialForAVD(dir.path, "R58M1234", io), "");
  EXPECT_EQ(matchRunningAndroidEmulatorAVD("35", "pixel 8", io), "platform_api_35_pixel8");
  // Both running emulators fit "pixel 8", and the first one listed is returned. The result is the
  // AVD name, not the serial.
  EXPECT_EQ(matchRunningAndroidEmulatorAVD("", "pixel 8", io), "Pixel_8_API_34");
  EXPECT_EQ(matchRunningAndroidEmulatorAVD("33", "", io), "");
}

TEST_F(AndroidStandIns, BootWaitPollsUntilBootCompletedReadsOne) {
  test::writeFile(fixture, "device|emulator-5554|device|35|sdk\navdname|emulator-5554|A\nboot|emulator-5554|3\n");
  auto got = waitAndroidBootForAVD("A", io, [this] { ++pauses; });
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(calls("adb"), (std::vector<std::string>{
                              "devices",
                              "-s emulator-5554 emu avd name",
                              "-s emulator-5554 shell getprop sys.boot_completed",
                              "devices",
                              "-s emulator-5554 emu avd name",
                              "-s emulator-5554 shell getprop sys.boot_completed",
                              "devices",
                              "-s emulator-5554 emu avd name",
                              "-s emulator-5554 shell getprop sys.boot_completed",
                          }));
  EXPECT_NE(err.find("Android emulator is ready\n"), std::string::npos) << err;
}

TEST_F(AndroidStandIns, BootWaitGivesUpAfterItsAttempts) {
  auto got = waitAndroidBootForAVD("A", io, [this] { ++pauses; });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "android emulator did not finish boot");
  // With no device attached, each attempt costs a single "devices" call, and the last failed
  // attempt is followed by a pause too. The callback only counts, so the test does not really
  // wait.
  EXPECT_EQ(pauses, 120);
  EXPECT_EQ(calls("adb").size(), 120u);
}

TEST_F(AndroidStandIns, AMissingAdbRefusesTheCommand) {
  set("PATH", dir.sub("empty-bin"));
  auto r = ensureAndroidEmulator("", "", io);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, base::ErrorKind::refusal);
  EXPECT_EQ(r.error().code, 1);
  EXPECT_EQ(r.error().message, "adb not found \u2014 install Android SDK platform-tools.");
}

TEST_F(AndroidStandIns, ARunningFittingEmulatorIsEnough) {
  test::writeFile(fixture, "device|emulator-5554|device|34|sdk\navdname|emulator-5554|platform_api_34_pixel8\n");
  auto got = ensureAndroidEmulator("34", "Pixel 8", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_NE(err.find("Android emulator platform_api_34_pixel8 already running\n"), std::string::npos) << err;
  // Not even the AVD listing is requested when a running emulator already fits.
  EXPECT_EQ(calls("emulator"), std::vector<std::string>{});
}

TEST_F(AndroidStandIns, WithoutWishesAnAttachedPhoneIsEnough) {
  test::writeFile(fixture, "device|R58M1234|device|34|SM-S911B\navd|A\n");
  auto got = ensureAndroidEmulator("", "", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_NE(err.find("Android device already available\n"), std::string::npos) << err;
  // The single adb call shows that AVD A, though available, is neither listed nor started.
  EXPECT_EQ(calls(), (std::vector<std::string>{test::fakesDir() + "/adb\tdevices"}));
}

TEST_F(AndroidStandIns, WithoutWishesTheFirstListedAVDIsStartedAndWaitedFor) {
  // An unauthorized phone is not usable, so unlike in the test above it does not satisfy the
  // request.
  test::writeFile(fixture, "device|R58M1234|unauthorized|34|SM-S911B\navd|A\navd|B\n");
  auto got = ensureAndroidEmulator("", "", io, untilAttached());
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(calls("emulator"), (std::vector<std::string>{"-list-avds", "-avd A -netdelay none -netspeed full"}));
  auto adb = calls("adb");
  // One call for the first device check plus three for the successful last round. The assertion
  // also guards the end() - 3 below.
  ASSERT_GE(adb.size(), 4u);
  EXPECT_EQ(adb.front(), "devices");
  EXPECT_EQ(std::vector<std::string>(adb.end() - 3, adb.end()),
            (std::vector<std::string>{"devices", "-s emulator-5554 emu avd name",
                                      "-s emulator-5554 shell getprop sys.boot_completed"}));
  EXPECT_NE(err.find("Starting Android emulator A...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Android emulator is ready\n"), std::string::npos) << err;
}

TEST_F(AndroidStandIns, WishesWithoutAnAVDCreateOneAndStartIt) {
  auto got = ensureAndroidEmulator("34", "Pixel 8", io, untilAttached());
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  // A single -list-avds shows that the name returned by the creation is started directly, without
  // listing again.
  EXPECT_EQ(calls("emulator"),
            (std::vector<std::string>{"-list-avds", "-avd platform_api_34_pixel8 -netdelay none -netspeed full"}));
  EXPECT_EQ(calls("avdmanager").size(), 1u);
  EXPECT_NE(err.find("No matching Android AVD found; creating one (34, Pixel 8)...\n"), std::string::npos) << err;
}

TEST_F(AndroidStandIns, NothingToStartOnlyWarns) {
  // Having nothing to start is not an error: the call succeeds and only prints a warning.
  auto got = ensureAndroidEmulator("", "", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_NE(err.find("No Android emulator running and no AVD found.\n"), std::string::npos) << err;

  // Only adb reachable: no emulator program anywhere.
  std::string bin = dir.sub("adb-only");
  // Linking adb alone into an otherwise empty folder lets the adb check pass while emulator cannot
  // be found on PATH. Clearing ANDROID_HOME removes the SDK route as well.
  std::filesystem::create_symlink(test::fakesDir() + "/adb", bin + "/adb");
  set("PATH", bin);
  set("ANDROID_HOME", "");
  // Even with a wish given, a missing emulator program ends in a warning and a successful result.
  got = ensureAndroidEmulator("34", "", io);
  err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_NE(err.find("No Android emulator running and emulator binary was not found.\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace velk::mobile
