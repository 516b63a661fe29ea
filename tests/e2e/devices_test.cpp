#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "platform/platform.h"
#include "support/console_lines.h"
#include "support/support.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;

// The Android stand-ins of tests/fakes driven by one fixture; the SDK
// variables are cleared so the machine's own SDK never answers.
struct AndroidFixture {
  TempDir dir;
  // Built from dir, as is log, so both must stay declared below it.
  std::string fixture = dir.path + "/android.fixture";
  std::string log = dir.path + "/calls.log";

  explicit AndroidFixture(const std::string& records) { writeFile(fixture, records); }

  VelkEnv env(std::map<std::string, std::string> extra = {}) const {
    VelkEnv e;
    e.env = {
        {"VELK_FAKE_ANDROID_FIXTURE", fixture}, {"VELK_FAKE_LOG", log}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}};
    // Extra settings replace the defaults of the same name, which is how a test points the emptied
    // ANDROID_HOME at an SDK of its own.
    for (auto& [k, v] : extra) e.env[k] = v;
    return e;
  }

  // "<program path>\t<arguments>" per call, sorted: the queries run in
  // parallel, so their order in the log is not fixed.
  std::vector<std::string> calls() const {
    auto text = readFile(log);
    std::vector<std::string> lines;
    size_t start = 0;
    // Only lines ended by a newline are counted; text after the last one is left out.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

// The calls are compared as sets: the log is sorted, and so is what is expected,
// whatever the paths of the checkout and the temporary directory sort as.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Common base of the listing tests. A skip in SetUp keeps gtest from running the test body, so no
// test needs a check of its own.
class DevicesList : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the adb and emulator stand-ins are POSIX shell scripts";
#endif
  }
};

// Pads the expected table rows. The id column is 39 wide after its indent and the name column 29:
// "R58M12ABC" has 9 characters and takes sp(30), "Galaxy S23" has 10 and takes sp(19).
std::string sp(size_t n) { return std::string(n, ' '); }

// Where the build takes the macOS branches, a listing of all platforms also
// asks xcrun: for simulators, and for phones through xctrace, then devicectl
// when xctrace fails (as the stand-in does without a fixture).
std::vector<std::string> withIOSCalls(std::vector<std::string> calls) {
  if (platform::IsMacOS()) {
    // These calls are expected only for listings that cover iOS; tests with --platform android
    // compare against sorted() alone.
    for (const char* args : {"simctl list devices available -j", "xctrace list devices", "devicectl list devices"})
      calls.push_back(fakesDir() + "/xcrun\t" + args);
  }
  return sorted(calls);
}

const std::string kEmptyAll =
    "Real iOS Devices:\n(none)\n\n"
    "Real Android Devices:\n(none)\n\n"
    "iOS Simulators:\n(none)\n\n"
    "Android Emulators:\n(none)\n";

TEST_F(DevicesList, NothingAttachedShowsEveryGroupEmpty) {
  AndroidFixture fx("");
  velk::test::Run r = runVelk({"devices", "list"}, fx.env());
  EXPECT_EQ(r.out, kEmptyAll);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::string fakes = fakesDir();
  // With no serial reported there is nothing to ask properties of, so each program is called
  // exactly once.
  EXPECT_EQ(fx.calls(), withIOSCalls({fakes + "/adb\tdevices", fakes + "/emulator\t-list-avds"}));

  r = runVelk({"devices", "list", "--platform", "all", "--json"}, fx.env());
  // An empty listing is null in JSON, not an empty array.
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(DevicesList, IOSOnThisSystemWarnsAndShowsEmptyIOSGroups) {
  if (platform::IsMacOS()) GTEST_SKIP() << "iOS devices are listed on macOS (DevicesListIOS)";
  // A phone is attached on purpose: its absence from the output and the empty call log show that
  // the filter works before adb is asked.
  AndroidFixture fx("device|R58M12ABC|device|34|Galaxy S23\n");
  velk::test::Run r = runVelk({"devices", "list", "--platform", "ios"}, fx.env());
  EXPECT_EQ(r.out, "Real iOS Devices:\n(none)\n\niOS Simulators:\n(none)\n");
  EXPECT_EQ(r.err, kWarn + "iOS devices are only available on macOS.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fx.calls().empty()) << "adb must not be asked for iOS";

  // The warning goes to standard error, so standard output remains valid JSON.
  r = runVelk({"devices", "list", "--platform", "ios", "--json"}, fx.env());
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.err, kWarn + "iOS devices are only available on macOS.\n");
}

TEST_F(DevicesList, UnknownPlatformFailsWithUsage) {
  AndroidFixture fx("");
  // Platform names are matched by exact case, and an empty value is an error, not a request for
  // the default.
  for (std::string platform : {"IOS", "Android", "", "web"}) {
    velk::test::Run r = runVelk({"devices", "list", "--platform", platform}, fx.env());
    EXPECT_EQ(r.status, 1) << platform;
    EXPECT_EQ(r.out, "") << platform;
    // Only the first line is compared in full, because the usage text follows it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "Error: unknown platform \"" + platform + "\" (use ios, android, or all)");
    EXPECT_NE(r.err.find("Usage:\n  velk devices list [flags]\n"), std::string::npos) << r.err;
  }
}

TEST_F(DevicesList, RunningEmulatorIsListedAsSerialAndAsAVD) {
  // The running emulator shows up twice: under its serial with version 35 from adb, and under its
  // AVD name with the version left blank. Rows are ordered by name without regard to case, since
  // by bytes Zulu_Phone would come before alpha_Tablet. The last column is the name in lower case
  // with only letters and digits, so Pixel_8_API_35 becomes pixel8api35.
  AndroidFixture fx(
      "# a phone, a running emulator and three images, one of them running\n"
      "device|R58M12ABC|device|34|Galaxy S23\n"
      "device|emulator-5554|device|35|Pixel_8_API_35\n"
      "avd|Pixel_8_API_35\n"
      "avd|alpha_Tablet\n"
      "avd|Zulu_Phone\n");
  velk::test::Run r = runVelk({"devices", "list", "--platform", "android"}, fx.env());
  EXPECT_EQ(r.out,
            "Real Android Devices:\n"
            "  R58M12ABC" +
                sp(30) + "Galaxy S23" + sp(19) +
                "Android 34   galaxys23\n"
                "\n"
                "Android Emulators:\n"
                "  alpha_Tablet" +
                sp(27) + "alpha_Tablet" + sp(17) +
                "Android      alphatablet\n"
                "  emulator-5554" +
                sp(26) + "Pixel_8_API_35" + sp(15) +
                "Android 35   pixel8api35\n"
                "  Pixel_8_API_35" +
                sp(25) + "Pixel_8_API_35" + sp(15) +
                "Android      pixel8api35\n"
                "  Zulu_Phone" +
                sp(29) + "Zulu_Phone" + sp(19) + "Android      zuluphone\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(DevicesList, EmptyModelFallsBackToSerialAndOnlyReadyDevicesAreAsked) {
  // The phone without a model takes its serial as name, and its key is made from that. Blanks
  // around a value are trimmed while the two inside "Moto  G" stay. Sorting by name then puts
  // TRIMMED first, although adb listed it last.
  AndroidFixture fx(
      "device|R3CT40ABCD|device|33|\n"
      "device|OFFLINE1|offline|30|Gone\n"
      "device|UNAUTH2|unauthorized|31|Hidden\n"
      "device|TRIMMED|device| 29 |  Moto  G  \n");
  velk::test::Run r = runVelk({"devices", "list", "--platform", "android"}, fx.env());
  EXPECT_EQ(r.out,
            "Real Android Devices:\n"
            "  TRIMMED" +
                sp(32) + "Moto  G" + sp(22) +
                "Android 29   motog\n"
                "  R3CT40ABCD" +
                sp(29) + "R3CT40ABCD" + sp(19) +
                "Android 33   r3ct40abcd\n"
                "\n"
                "Android Emulators:\n"
                "(none)\n");
  std::string adb = fakesDir() + "/adb\t";
  // Two property queries for each of the two ready phones and one listing per program. The offline
  // and unauthorized serials appear in no call.
  EXPECT_EQ(fx.calls(), sorted({
                            adb + "-s R3CT40ABCD shell getprop ro.build.version.sdk",
                            adb + "-s R3CT40ABCD shell getprop ro.product.model",
                            adb + "-s TRIMMED shell getprop ro.build.version.sdk",
                            adb + "-s TRIMMED shell getprop ro.product.model",
                            adb + "devices",
                            fakesDir() + "/emulator\t-list-avds",
                        }));
}

TEST_F(DevicesList, AndroidHomeProgramsArePreferredOverPath) {
  AndroidFixture fx("device|R58M12ABC|device|34|Galaxy S23\navd|Pixel_8\n");
  TempDir sdk;
  std::string sdkADB = sdk.sub("platform-tools") + "/adb";
  // The copy reads the same fixture as the original, so only the path in the log tells which of
  // the two was run.
  fs::copy_file(fakesDir() + "/adb", sdkADB);
  // Gives the owner the right to execute the copy, without which it could not be started.
  fs::permissions(sdkADB, fs::perms::owner_all);
  velk::test::Run r = runVelk({"devices", "list", "--json"}, fx.env({{"ANDROID_HOME", sdk.path}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"id\": \"R58M12ABC\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"id\": \"Pixel_8\""), std::string::npos) << r.out;
  // The SDK holds adb but no emulator, which therefore comes from PATH.
  EXPECT_EQ(fx.calls(), withIOSCalls({
                            sdkADB + "\t-s R58M12ABC shell getprop ro.build.version.sdk",
                            sdkADB + "\t-s R58M12ABC shell getprop ro.product.model",
                            sdkADB + "\tdevices",
                            fakesDir() + "/emulator\t-list-avds",
                        }));

  // ANDROID_SDK_ROOT serves when ANDROID_HOME is empty, and the emulator is
  // taken from the SDK once it is there.
  std::string sdkEmulator = sdk.sub("emulator") + "/emulator";
  fs::copy_file(fakesDir() + "/emulator", sdkEmulator);
  fs::permissions(sdkEmulator, fs::perms::owner_all);
  // Clears the calls of the first run, so the comparison below covers the second alone.
  fs::remove(fx.log);
  // env() still sets ANDROID_HOME to an empty value here, which is the case in which the other
  // variable has to serve.
  r = runVelk({"devices", "list"}, fx.env({{"ANDROID_SDK_ROOT", sdk.path}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fx.calls(), withIOSCalls({
                            sdkEmulator + "\t-list-avds",
                            sdkADB + "\t-s R58M12ABC shell getprop ro.build.version.sdk",
                            sdkADB + "\t-s R58M12ABC shell getprop ro.product.model",
                            sdkADB + "\tdevices",
                        }));
}

TEST_F(DevicesList, JSONOfTwoDevicesIsExact) {
  AndroidFixture fx(
      "device|emulator-5556|device|35|sdk_gphone64_x86_64\n"
      "device|R58M12ABC|device|34|Galaxy <S23> & Co\n");
  velk::test::Run r = runVelk({"devices", "list", "--json"}, fx.env());
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"kind\": \"device\",\n"
            "    \"platform\": \"android\",\n"
            "    \"id\": \"R58M12ABC\",\n"
            "    \"name\": \"Galaxy \\u003cS23\\u003e \\u0026 Co\",\n"
            "    \"osVersion\": \"34\",\n"
            "    \"modelKey\": \"galaxys23co\"\n"
            "  },\n"
            "  {\n"
            "    \"kind\": \"emulator\",\n"
            "    \"platform\": \"android\",\n"
            "    \"id\": \"emulator-5556\",\n"
            "    \"name\": \"sdk_gphone64_x86_64\",\n"
            "    \"osVersion\": \"35\",\n"
            "    \"modelKey\": \"sdkgphone64x8664\"\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(DevicesList, FailingProgramsOnlyLeaveTheirPartOut) {
  AndroidFixture fx("device|R58M12ABC|device|34|Galaxy S23\navd|Pixel_8\n");
  // A failing adb takes away the phones and running emulators, yet the AVD is still listed and the
  // status stays 0. The second half is the reverse: without the emulator program the phone
  // remains.
  velk::test::Run r = runVelk({"devices", "list", "--platform", "android"}, fx.env({{"VELK_FAKE_ADB_FAIL", "1"}}));
  EXPECT_EQ(r.out, "Real Android Devices:\n(none)\n\nAndroid Emulators:\n  Pixel_8" + sp(32) + "Pixel_8" + sp(22) +
                       "Android      pixel8\n");
  EXPECT_EQ(r.status, 0);

  r = runVelk({"devices", "list", "--platform", "android"}, fx.env({{"VELK_FAKE_EMULATOR_FAIL", "1"}}));
  EXPECT_EQ(r.out, "Real Android Devices:\n  R58M12ABC" + sp(30) + "Galaxy S23" + sp(19) +
                       "Android 34   galaxys23\n\nAndroid Emulators:\n(none)\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(DevicesList, SlowAnswersKeepTheOrderAdbListed) {
  // Equal names keep adb's order; the first device answering last must not
  // move it behind the others.
  AndroidFixture fx(
      "device|SERIAL-A|device|34|Pixel 7\n"
      "device|SERIAL-B|device|34|Pixel 7\n"
      "device|SERIAL-C|device|34|pixel 7\n"
      "delay|SERIAL-A|0.3\n");
  // SERIAL-C is spelled "pixel 7", so the three names are equal only when case is ignored, and the
  // delay makes the first phone's answers arrive last.
  velk::test::Run r = runVelk({"devices", "list", "--json"}, fx.env());
  ASSERT_EQ(r.status, 0) << r.err;
  size_t a = r.out.find("SERIAL-A");
  size_t b = r.out.find("SERIAL-B");
  size_t c = r.out.find("SERIAL-C");
  // Only c needs this check. npos is the largest size_t, so a missing A or B already fails one of
  // the comparisons below, while a missing C would pass the last one.
  ASSERT_NE(c, std::string::npos) << r.out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

#ifndef _WIN32
// Ends the processes the adb stand-in listed (calls that hang, processes it
// left behind), so a failing test leaves nothing running.
void killListed(const std::string& pidFile) {
  std::istringstream ids(readFile(pidFile));
  // Reads numbers until the text ends or something else turns up, so an empty pid file ends
  // nothing.
  for (pid_t pid; ids >> pid;) {
    // kill treats 0 and negative numbers as process groups, and 0 would hit the test's own group.
    if (pid > 0) kill(pid, SIGKILL);
  }
}

// velk on a thread of its own: still running after a generous two minutes
// fails the test, and ending what the stand-in listed lets it return.
velk::test::Run runVelkGuarded(const std::vector<std::string>& args, const VelkEnv& env, const std::string& pidFile) {
  // Needs launch::async: a deferred call would not start until get() and could not be timed.
  // Capturing by reference works because get() is reached before this function returns.
  auto call = std::async(std::launch::async, [&] { return runVelk(args, env); });
  if (call.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "velk " << args.front() << " waited on adb";
    // Must come before get(), which blocks until velk has returned and so would wait for as long
    // as adb does.
    killListed(pidFile);
  }
  auto r = call.get();
  // Also needed after a normal return, since a process that adb left behind outlives velk.
  killListed(pidFile);
  return r;
}

TEST_F(DevicesList, AnAdbThatLeavesAProcessHoldingItsOutputDoesNotHoldTheListing) {
  AndroidFixture fx("device|R58M12ABC|device|34|Galaxy S23\n");
  std::string pids = fx.dir.path + "/pids";
  // adb answers and exits, but a process it started keeps the output open. Reading until end of
  // file would wait for that process, so the complete table shows that velk does not.
  auto r = runVelkGuarded({"devices", "list", "--platform", "android"},
                          fx.env({{"VELK_FAKE_ADB_LINGER", "1"}, {"VELK_FAKE_PIDS", pids}}), pids);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Real Android Devices:\n  R58M12ABC" + sp(30) + "Galaxy S23" + sp(19) +
                       "Android 34   galaxys23\n\nAndroid Emulators:\n(none)\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(DevicesList, AnAdbCallThatNeverAnswersIsGivenUpWithAWarning) {
  // hang holds the adb arguments that get no answer. When the listing itself hangs there are no
  // devices to show; when only the model query does, the phone stays listed with its version 34
  // and takes its serial as name.
  struct Case {
    std::string hang, out, warning;
  } cases[] = {
      {"devices", "Real Android Devices:\n(none)\n\nAndroid Emulators:\n(none)\n", "adb devices"},
      {"-s R58M12ABC shell getprop ro.product.model",
       "Real Android Devices:\n  R58M12ABC" + sp(30) + "R58M12ABC" + sp(20) +
           "Android 34   r58m12abc\n\nAndroid Emulators:\n(none)\n",
       "adb -s R58M12ABC shell getprop ro.product.model"},
  };
  // Each case waits out the time limit, so they run side by side.
  std::vector<std::unique_ptr<AndroidFixture>> fixtures;
  // Declared after fixtures and so destroyed first. A future from std::async waits for its task on
  // destruction, so the temporary directories outlast the runs that use them.
  std::vector<std::future<velk::test::Run>> runs;
  for (const auto& c : cases) {
    auto& fx = *fixtures.emplace_back(std::make_unique<AndroidFixture>("device|R58M12ABC|device|34|Galaxy S23\n"));
    std::string pids = fx.dir.path + "/pids";
    VelkEnv env = fx.env({{"VELK_FAKE_ADB_HANG", c.hang}, {"VELK_FAKE_PIDS", pids}});
    // env and pids are copied because they belong to one round of the loop, which ends while the
    // task is still running.
    runs.push_back(std::async(std::launch::async, [env, pids] {
      return runVelkGuarded({"devices", "list", "--platform", "android"}, env, pids);
    }));
  }
  // Results are collected in table order, whichever run ends first, so index i pairs a run with
  // its case.
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].hang);
    auto r = runs[i].get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, cases[i].out);
    // Compared in full, so a second warning, or one for a query that did answer, fails the test.
    EXPECT_EQ(r.err, kWarn + cases[i].warning + " did not answer within 15s\n");
  }
}
#endif

TEST_F(DevicesList, ARepeatedSerialIsOneDeviceAskedOnce) {
  // Three identical records lead to one row and to one query for each of the two properties, not
  // six.
  AndroidFixture fx(
      "device|R58M12ABC|device|34|Galaxy S23\n"
      "device|R58M12ABC|device|34|Galaxy S23\n"
      "device|R58M12ABC|device|34|Galaxy S23\n");
  velk::test::Run r = runVelk({"devices", "list", "--platform", "android"}, fx.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Real Android Devices:\n  R58M12ABC" + sp(30) + "Galaxy S23" + sp(19) +
                       "Android 34   galaxys23\n\nAndroid Emulators:\n(none)\n");
  std::string adb = fakesDir() + "/adb\t";
  EXPECT_EQ(fx.calls(), sorted({
                            adb + "-s R58M12ABC shell getprop ro.build.version.sdk",
                            adb + "-s R58M12ABC shell getprop ro.product.model",
                            adb + "devices",
                            fakesDir() + "/emulator\t-list-avds",
                        }));
}

// A model name or AVD name that carries terminal sequences (here OSC 52,
// which would set the clipboard, a screen clear and a C1 CSI) is shown
// escaped, in the table and in JSON.
TEST_F(DevicesList, NamesFromAdbAndTheEmulatorAreShownWithControlCharactersEscaped) {
  // The second name is broken after \x9B because a hex escape takes in every hex digit that
  // follows, and the 3 of 31m would become part of it.
  AndroidFixture fx(
      "device|R58M12ABC|device|34|Ev\x1b]52;c;eA==\x07"
      "Ph\n"
      "avd|Clear\x1b[2J\xC2\x9B"
      "31mMe\n");
  velk::test::Run r = runVelk({"devices", "list", "--platform", "android"}, fx.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Ev\\x1b]52;c;eA==\\aPh "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Clear\\x1b[2J\\u009b31mMe"), std::string::npos) << r.out;
  // The last entry is the UTF-8 form of U+009B. Searching for the raw bytes catches a sequence
  // that was passed through in addition to its escaped form.
  for (const std::string raw : {"\x1b", "\x07", "\xC2\x9B"}) EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;

  r = runVelk({"devices", "list", "--json"}, fx.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"Ev\\u001b]52;c;eA==\\u0007Ph\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"id\": \"Clear\\u001b[2J\\u009b31mMe\""), std::string::npos) << r.out;
  for (const std::string raw : {"\x1b", "\x07", "\xC2\x9B"}) EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velk::test
