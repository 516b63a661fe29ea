/*
 * Checks that devicesFromAnswers picks, for a target name, the matching entries out of tool output
 * that has already been collected. One ToolAnswers value filled with text from adb, the emulator
 * list, simctl and xctrace is shared by all target cases, so an entry leaking into the wrong
 * target shows up as a mismatch. No process is started.
 */
#include "devices/quick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::devices {
namespace {

std::vector<std::string> ids(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const Device& d : devices) out.push_back(d.Kind + ":" + d.ID);
  return out;
}

TEST(DevicesFromAnswers, EachTargetTakesItsOwnKinds) {
  ToolAnswers a;
  // The phone is listed twice and must come out once; the offline and unauthorized entries must
  // not come out at all.
  a.adbDevices =
      "List of devices attached\nR58M1234\tdevice\nemulator-5554\tdevice\nZX1\toffline\nR58M1234\tdevice\n"
      "emulator-5556\tunauthorized\n";
  a.avds = "Pixel_8_API_34\nPixel 8 Pro\n";
  a.simulators =
      R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-17-5":[)"
      R"({"name":"iPhone 15","udid":"U-1","isAvailable":true},)"
      R"({"name":"iPhone 14","udid":"U-2","isAvailable":false}],)"
      R"("com.apple.CoreSimulator.SimRuntime.watchOS-10-0":[{"name":"Watch","udid":"W-1","isAvailable":true}]}})";
  a.xctrace =
      "== Devices ==\nMy Mac (00008103-000)\nAnna's iPhone (17.5) (00008110-ABC)\n== Simulators ==\n"
      "iPhone 15 (17.5) (U-1)\n";
  struct Case {
    std::string target;
    std::vector<std::string> want;
  } cases[] = {
      {"android-device", {"device:R58M1234"}},
      {"android-emulator", {"emulator:emulator-5554", "avd:Pixel_8_API_34", "avd:Pixel 8 Pro"}},
      {"ios-simulator", {"simulator:U-1"}},
      {"ios-device", {"device:00008110-ABC"}},
      {"chrome", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(devicesFromAnswers(c.target, a)), c.want) << c.target;
  EXPECT_EQ(devicesFromAnswers("ios-simulator", a)[0].OSVersion, "17.5");
}

TEST(DevicesFromAnswers, ToolsThatDidNotAnswerGiveNothing) {
  // A default ToolAnswers stands for tools that gave no output.
  for (std::string t : {"android-device", "android-emulator", "ios-simulator", "ios-device"})
    EXPECT_TRUE(devicesFromAnswers(t, ToolAnswers{}).empty()) << t;
}

}  // namespace
}  // namespace velk::devices
