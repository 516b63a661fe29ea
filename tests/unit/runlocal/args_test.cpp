/*
 * Checks which run targets a repository offers and how the positional arguments are turned into a
 * target with an optional OS, model or device id. The two helpers build an app and a backend
 * configuration, which the tables feed to the target list and the argument parser. The refusal
 * table compares whole messages, and rows that break more than one rule show which check comes
 * first.
 */
#include <gtest/gtest.h>

#include "runlocal/args.h"
#include "support/captured_console.h"

namespace velk::runlocal {
namespace {

// An empty list stands for no restriction: the repository then offers all targets.
config::RunLocal appRepo(std::vector<std::string> targets = {}) {
  config::RunLocal cfg;
  cfg.Category = "apps";
  // Mobile has to hold a value before Targets can be assigned through it.
  cfg.Mobile = config::MobileConfig{};
  cfg.Mobile->Targets = std::move(targets);
  return cfg;
}

config::RunLocal backendRepo() {
  config::RunLocal cfg;
  cfg.Category = "backend";
  return cfg;
}

TEST(AcceptedRunTargets, FollowTheRepositorysTargetList) {
  // The result is compared as a vector, so the order of the targets matters as well as their
  // names.
  const std::vector<std::string> all = {"chrome",         "ios-simulator", "android-emulator", "ios-device",
                                        "android-device", "macos",         "windows",          "linux"};
  // Configured names are brought to their standard form: web becomes chrome, Android becomes
  // android-emulator and ios_device becomes ios-device. A list with only an unknown name such as
  // tablet offers nothing, unlike an empty list.
  struct Case {
    config::RunLocal cfg;
    std::vector<std::string> want;
  } cases[] = {
      {appRepo(), all},
      {appRepo({"web", "Android", "ios_device"}), {"chrome", "android-emulator", "ios-device"}},
      {appRepo({"tablet"}), {}},
      {backendRepo(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcceptedRunTargets(c.cfg), c.want);
    // What is offered is what the argument parser takes.
    for (const std::string& t : c.want) EXPECT_TRUE(validateAppTarget(c.cfg, t)) << t;
  }
  // Mobile stays unset here, which must give the same result as a Mobile section with an empty
  // target list.
  config::RunLocal noMobile;
  noMobile.Category = "apps";
  EXPECT_EQ(AcceptedRunTargets(noMobile), all);
}

TEST(TakesDeviceArgument, OnlyTheDeviceTargets) {
  for (std::string t : {"ios-simulator", "android-emulator", "ios-device", "android-device"})
    EXPECT_TRUE(TakesDeviceArgument(t)) << t;
  // Aliases are not resolved at this point: android is refused here, although the parser accepts
  // it for android-emulator.
  for (std::string t : {"chrome", "macos", "linux", "android", ""}) EXPECT_FALSE(TakesDeviceArgument(t)) << t;
}

TEST(ParseRunLocalArgs, AcceptedArguments) {
  test::CapturedConsole io;
  // A device text with a bar is split at the first one and trimmed: "ios26 | iPhone 17 Pro" gives
  // OS ios26 and Model iPhone 17 Pro, and "a|b|c" leaves b|c as the model. Without a bar, a UUID
  // for the simulator or a text starting with "emulator-" for the emulator is a device id, and
  // other text is a model. For the physical devices the trimmed text is the device id.
  struct Case {
    std::vector<std::string> args;
    RunLocalArgs want;
  } cases[] = {
      {{"web"}, {.Target = "chrome"}},
      {{" macos "}, {.Target = "macos"}},
      {{"ios-simulator", "ios26 | iPhone 17 Pro"},
       {.Target = "ios-simulator", .OS = "ios26", .Model = "iPhone 17 Pro"}},
      {{"ios_simulator", "0A1B2C3D-4E5F-6789-abcd-ef0123456789"},
       {.Target = "ios-simulator", .DeviceID = "0A1B2C3D-4E5F-6789-abcd-ef0123456789"}},
      {{"ios-simulator", "iPhone 16"}, {.Target = "ios-simulator", .Model = "iPhone 16"}},
      {{"ios-simulator", "a|b|c"}, {.Target = "ios-simulator", .OS = "a", .Model = "b|c"}},
      {{"android", "emulator-5554"}, {.Target = "android-emulator", .DeviceID = "emulator-5554"}},
      {{"android-emulator", "emulator-"}, {.Target = "android-emulator", .DeviceID = "emulator-"}},
      {{"android-emulator", "emulator"}, {.Target = "android-emulator", .Model = "emulator"}},
      {{"android-emulator", "35|pixel8"}, {.Target = "android-emulator", .OS = "35", .Model = "pixel8"}},
      {{"android-device", " R58M "}, {.Target = "android-device", .DeviceID = "R58M"}},
      {{"IOS_DEVICE", "00008110"}, {.Target = "ios-device", .DeviceID = "00008110"}},
  };
  for (const auto& c : cases) {
    auto got = ParseRunLocalArgs(appRepo(), c.args, io);
    ASSERT_TRUE(got.has_value()) << c.args[0] << ": " << got.error().message;
    // Fields a row does not name are expected to be empty, so a value stored in the wrong field
    // fails too.
    EXPECT_EQ(got->Target, c.want.Target) << c.args[0];
    EXPECT_EQ(got->OS, c.want.OS) << c.args[0];
    EXPECT_EQ(got->Model, c.want.Model) << c.args[0];
    EXPECT_EQ(got->DeviceID, c.want.DeviceID) << c.args[0];
  }
}

TEST(ParseRunLocalArgs, RefusedArguments) {
  test::CapturedConsole io;
  // The argument count is checked before the category, as the backend row with three arguments
  // shows, and availability before the device argument, as android-emulator with only web
  // configured shows. A blank device id counts as missing once trimmed. The list of available
  // targets repeats the configured names, so web is not shown as chrome.
  struct Case {
    config::RunLocal cfg;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {backendRepo(), {"a", "b", "c"}, "too many arguments (expected at most 2 positional args)"},
      {appRepo(), {"a", "b", "c"}, "too many arguments (expected at most 2 positional args)"},
      {appRepo(), {}, "app repositories require a run target (e.g. velk run-local chrome)"},
      {backendRepo(),
       {"chrome"},
       "run target \"chrome\" is only available for app repositories; use velk run-local without arguments"},
      {appRepo(), {"ios"}, "\"ios\" is not a valid run target; use ios-simulator <device> or ios-device <device-id>"},
      {appRepo(),
       {" iPhone "},
       "\" iPhone \" is not a valid run target; use ios-simulator <device> or ios-device <device-id>"},
      {appRepo(), {"tablet"}, "unknown run target \"tablet\""},
      {appRepo(), {"chrome", "x"}, "chrome does not accept a device argument"},
      {appRepo(), {"android-device", " "}, "device id is required for android-device"},
      {appRepo({"web", "android"}),
       {"macos"},
       "run target \"macos\" is not available for this repository (available: web, android)"},
      {appRepo({"web"}),
       {"ios-simulator"},
       "run target \"ios-simulator\" is not available for this repository (available: web)"},
      {appRepo({"web"}),
       {"android-emulator", "x"},
       "run target \"android-emulator\" is not available for this repository (available: web)"},
      {appRepo(),
       {"IOS_SIMULATOR"},
       "ios-simulator requires a device argument\n\nCould not list devices: iOS simulators are only available on "
       "macOS"},
      {appRepo(),
       {"ios-device"},
       "ios-device requires a device argument\n\nCould not list devices: iOS devices are only available on macOS"},
  };
  for (const auto& c : cases) {
    auto got = ParseRunLocalArgs(c.cfg, c.args, io);
    // One row has no arguments, so args[0] may only be read after the check for empty.
    ASSERT_FALSE(got.has_value()) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(ParseRunLocalArgs, TargetListAllowsAliasesAndNonAppsTakeNothing) {
  test::CapturedConsole io;
  // The list says web and the argument says chrome; both sides are normalised before they are
  // compared.
  EXPECT_TRUE(ParseRunLocalArgs(appRepo({"web", "android"}), {"chrome"}, io).has_value());
  auto none = ParseRunLocalArgs(backendRepo(), {}, io);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->Target, "");
}

}  // namespace
}  // namespace velk::runlocal
