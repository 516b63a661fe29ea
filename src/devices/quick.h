#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "devices/devices.h"

// The device ids a run target takes, asked quickly enough for a TAB press.
namespace velk::devices {

// Answers of the tools one run target's devices come from; a tool that is
// missing, failed or ran out of time leaves its answer empty.
struct ToolAnswers {
  std::string adbDevices;  // adb devices
  std::string avds;        // emulator -list-avds
  std::string simulators;  // xcrun simctl list devices available -j
  std::string xctrace;     // xcrun xctrace list devices
};

// The devices of a canonical run target in the tools' answers: attached
// serials for android-device, running emulators and AVDs for
// android-emulator, simulators and physical devices for the iOS targets.
std::vector<Device> devicesFromAnswers(const std::string& target, const ToolAnswers& answers);

// Asks the tools of the target at once, each child killed when `budget` has
// passed since the call began; iOS targets are asked on macOS only. Nothing
// is printed and nothing fails: what did not answer in time is left out.
std::vector<Device> QuickDevicesForTarget(const std::string& target, std::chrono::milliseconds budget);

}  // namespace velk::devices
