/*
 * Checks how the text printed by Apple's command-line tools turns into a list of devices. The
 * parser tests hand fixed simctl, xctrace and devicectl output straight to a parse function, while
 * the IOSListing tests call listIOS with a fake xcrun placed first on PATH. That fake learns its
 * answer directory and its log file from environment variables, so a test writes the answer files
 * before it calls listIOS. kSimctl and kXctrace serve both groups, so a change to either also
 * shifts the counts and positions expected from the listing.
 */
#include "devices/ios_list.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/captured_console.h"
#include "support/scoped_env.h"
#include "support/support.h"

namespace velk::devices {
namespace {

// Joins six fields with bars so that one comparison covers a whole list and its order. An empty
// field shows up as two bars in a row, as in "Jane iPhone||janeiphone".
std::vector<std::string> describe(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const Device& d : devices)
    out.push_back(d.Kind + "|" + d.Platform + "|" + d.ID + "|" + d.Name + "|" + d.OSVersion + "|" + d.ModelKey);
  return out;
}

// Each entry exercises one rule: a runtime that is not iOS, an identifier padded with spaces, a
// simulator marked unavailable, a blank identifier, and a runtime key with a major version only.
const std::string kSimctl = R"json({"devices": {
  "com.apple.CoreSimulator.SimRuntime.watchOS-10-5": [
    {"name": "Apple Watch Series 9 (45mm)", "udid": "W1", "isAvailable": true}],
  "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
    {"name": "iPhone 15 Pro", "udid": " P1 ", "isAvailable": true},
    {"name": "iPhone 15", "udid": "GONE", "isAvailable": false},
    {"name": "iPad Air 11-inch (M2)", "udid": "A1", "isAvailable": true},
    {"name": "Blank", "udid": " ", "isAvailable": true}],
  "com.apple.CoreSimulator.SimRuntime.iOS-18": [
    {"name": "iPhone 16", "udid": "S16", "isAvailable": true}]}})json";

TEST(ParseSimctlDevices, AvailableIOSSimulatorsWithTheRuntimeVersion) {
  // Of the six entries three remain. " P1 " is trimmed to P1, and the identifier of a single space
  // is empty once trimmed, so its entry is dropped. The last field is the name in lower case with
  // only letters and digits kept: "iPad Air 11-inch (M2)" becomes ipadair11inchm2.
  EXPECT_EQ(describe(parseSimctlDevices(kSimctl)), (std::vector<std::string>{
                                                       "simulator|ios|P1|iPhone 15 Pro|17.5|iphone15pro",
                                                       "simulator|ios|A1|iPad Air 11-inch (M2)|17.5|ipadair11inchm2",
                                                       "simulator|ios|S16|iPhone 16|18|iphone16",
                                                   }));
  // Broken JSON gives an empty list, just as a valid answer without devices does; the caller gets
  // no error to handle.
  EXPECT_TRUE(parseSimctlDevices("{").empty());
  EXPECT_TRUE(parseSimctlDevices(R"({"devices": {}})").empty());
}

TEST(SimRuntimeVersion, FromTheLastPartOfTheKey) {
  EXPECT_EQ(simRuntimeVersion("com.apple.CoreSimulator.SimRuntime.iOS-17-5"), "17.5");
  EXPECT_EQ(simRuntimeVersion("com.apple.CoreSimulator.SimRuntime.iOS-18-0-1"), "18.0.1");
  EXPECT_EQ(simRuntimeVersion("iOS-17"), "17");
  // Without a dash after the platform there is no version to take, and the result is an empty
  // string.
  EXPECT_EQ(simRuntimeVersion("com.apple.CoreSimulator.SimRuntime.iOS"), "");
}

// The bytes E2 80 99 are the UTF-8 form of the curly apostrophe. The Mac line carries an
// identifier but no version, which is what sets it apart from the phones and tablets in the same
// section.
const std::string kXctrace =
    "== Devices ==\n"
    "Dev\xE2\x80\x99s MacBook Pro (11111111-2222-3333-4444-555555555555)\n"
    "Jane\xE2\x80\x99s iPhone (17.5.1) (00008120-001A2B3C4D5E6F01)\n"
    "iPad (10th generation) (17.4) (00008101-000A1B2C3D4E5F60)\n"
    "\n"
    "== Devices Offline ==\n"
    "Old iPhone (16.7) (00008030-0000000000000001)\n"
    "\n"
    "== Simulators ==\n"
    "iPhone 15 Simulator (17.5) (5A3B2C1D-0000-0000-0000-000000000001)\n";

TEST(ParseXctraceDevices, ConnectedDevicesWithAVersionOnly) {
  // The last two bracketed groups are the version and the identifier; an earlier group such as
  // "(10th generation)" stays part of the name. The sections for offline devices and simulators
  // add nothing.
  EXPECT_EQ(describe(parseXctraceDevices(kXctrace)),
            (std::vector<std::string>{
                "device|ios|00008120-001A2B3C4D5E6F01|Jane\xE2\x80\x99s iPhone|17.5.1|janesiphone",
                "device|ios|00008101-000A1B2C3D4E5F60|iPad (10th generation)|17.4|ipad10thgeneration",
            }));
  EXPECT_TRUE(parseXctraceDevices("").empty());
}

TEST(ParseDevicectlDevices, TableRowsThatAreNotUnavailable) {
  // Cells hold single spaces themselves, as in "available (paired)", so one space cannot mark the
  // end of a column. The second row matters because "unavailable" contains the word "available".
  const std::string table =
      "Name            Hostname                          Identifier                             State                "
      "Model\n"
      "-------------   -------------------------------   ------------------------------------   ------------------   "
      "---------------------------\n"
      "Jane iPhone     Jane-iPhone.coredevice.local      6F1E2D3C-0000-0000-0000-000000000001   available (paired)   "
      "iPhone 15 Pro (iPhone16,1)\n"
      "Old iPad        Old-iPad.coredevice.local         6F1E2D3C-0000-0000-0000-000000000002   unavailable          "
      "iPad (iPad7,5)\n";
  // The table has no column for the system version, so that field stays empty. The key comes from
  // the Name column, not from Model.
  EXPECT_EQ(describe(parseDevicectlDevices(table)),
            (std::vector<std::string>{"device|ios|6F1E2D3C-0000-0000-0000-000000000001|Jane iPhone||janeiphone"}));
  EXPECT_TRUE(parseDevicectlDevices("No devices found.\n").empty());
}

// The listing through the xcrun stand-in of tests/fakes.
class IOSListing : public ::testing::Test {
 protected:
  test::CapturedConsole io;
  void SetUp() override {
#ifdef _WIN32
    // Skipping in SetUp also keeps the test body from running, so nothing below needs its own
    // platform check.
    GTEST_SKIP() << "the xcrun stand-in is a POSIX shell script";
#endif
    set("PATH", test::fakesDir() + ":" + platform::GetEnvOr("PATH"));
    set("VELK_FAKE_XCRUN_DIR", dir.path);
    set("VELK_FAKE_LOG", log);
  }
  void set(const std::string& name, const std::string& value) { env.set(name, value); }
  test::TempDir dir;
  // Must stay below dir, because members are initialised in the order of declaration and this one
  // reads dir.path.
  std::string log = dir.path + "/calls.log";
  test::ScopedEnv env;
};

TEST_F(IOSListing, DevicesThenSimulators) {
  test::writeFile(dir.path + "/available.json", kSimctl);
  test::writeFile(dir.path + "/xctrace.txt", kXctrace);
  auto got = listIOS(io);
  // Two devices from xctrace come first, then three simulators from simctl, so index 2 is the
  // first simulator.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].ID, "00008120-001A2B3C4D5E6F01");
  EXPECT_EQ(got[2].ID, "P1");
  std::string xcrun = test::fakesDir() + "/xcrun\t";
  // Comparing the whole log also proves that devicectl is not asked when xctrace has given
  // devices.
  EXPECT_EQ(test::readFile(log), xcrun + "xctrace list devices\n" + xcrun + "simctl list devices available -j\n");
}

TEST_F(IOSListing, DevicectlAnswersWhenXctraceCannotAndFailuresLeaveTheirPartOut) {
  // Only the devicectl answer is written; the fake has no file for xctrace or simctl, and the
  // listing still returns the one phone.
  test::writeFile(dir.path + "/devicectl.txt",
                  "Name     Hostname   Identifier   State       Model\n"
                  "------   --------   ----------   ---------   -----\n"
                  "Phone    phone      CD-1         connected   iPhone\n");
  auto got = listIOS(io);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "CD-1");
  std::string xcrun = test::fakesDir() + "/xcrun\t";
  // The order is fixed: devicectl follows xctrace, and simctl is still asked after both.
  EXPECT_EQ(test::readFile(log), xcrun + "xctrace list devices\n" + xcrun + "devicectl list devices\n" + xcrun +
                                     "simctl list devices available -j\n");
}

}  // namespace
}  // namespace velk::devices
