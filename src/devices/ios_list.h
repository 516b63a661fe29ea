#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"

// iOS devices and simulators as Device records, from Apple's xcrun tools.
// Only macOS has them; the parsers are portable so they are tested anywhere.
namespace velk::devices {

// Available simulators of the iOS runtimes in `xcrun simctl list devices
// available -j`, in listed order; a document that does not decode gives none.
std::vector<Device> parseSimctlDevices(std::string_view json);
// Connected devices of `xcrun xctrace list devices` ("== Devices ==" lines of
// the form "<name> (<os version>) (<udid>)"; the Mac itself has no version).
std::vector<Device> parseXctraceDevices(std::string_view text);
// Devices of the table printed by `xcrun devicectl list devices`, leaving out
// those in an unavailable state.
std::vector<Device> parseDevicectlDevices(std::string_view text);

// "iOS-17-5" at the end of a runtime key as "17.5"; empty without a version.
std::string simRuntimeVersion(std::string_view runtimeKey);

std::vector<Device> listIOSSimulators(const output::Console& io);
// xctrace first, devicectl when xctrace cannot answer.
std::vector<Device> listIOSPhysical(const output::Console& io);
// Physical devices, then simulators; failures only leave their part out.
std::vector<Device> listIOS(const output::Console& io);

}  // namespace velk::devices
