#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/console.h"

namespace velk::devices {

struct Device {
  std::string Kind;      // device, emulator, avd, simulator
  std::string Platform;  // android, ios
  std::string ID;
  std::string Name;
  std::string OSVersion;
  std::string ModelKey;
};

// Writes the listing for the platform filter ("all", "android", "ios") to
// standard output, grouped or as JSON.
base::Result<void> List(const std::string& platform, bool json, const output::Console& io);
base::Result<std::vector<Device>> ListForRunTarget(const std::string& target, const output::Console& io);
// Table with a header line, no trailing newline; empty for an empty list.
std::string FormatDeviceTable(const std::vector<Device>& devices);

// Building blocks of the listing, declared here so they are tested directly.

struct deviceSection {
  std::string title;
  std::vector<Device> devices;
};

// Names printed by `emulator -list-avds`, in order.
std::vector<std::string> parseAVDNames(std::string_view output);

std::vector<Device> listAndroid(const output::Console& io);

std::string normKey(std::string_view s);
int deviceOrder(const Device& d);
// Stable: device order, then the lower-cased name.
void sortDevices(std::vector<Device>& devices);

std::vector<Device> filterDevices(const std::vector<Device>& devices, const std::string& platform);
std::vector<Device> filterDevicesByKind(const std::vector<Device>& devices, const std::string& platform,
                                        const std::string& kind);
std::vector<Device> filterAndroidEmulators(const std::vector<Device>& devices);

std::vector<deviceSection> buildDeviceSections(const std::vector<Device>& devices, const std::string& platform);
std::string formatGroupedDeviceList(const std::vector<deviceSection>& sections);
void printGroupedDeviceList(const std::vector<deviceSection>& sections, const output::Console& io);

std::string formatOSDisplay(const Device& d);

// Two-space indented JSON with <, > and & escaped and a final newline; an
// empty list is "null\n".
std::string devicesJSON(const std::vector<Device>& devices);

// Characters as Go counts them: each invalid UTF-8 byte is one.
size_t runeCount(std::string_view s);

}  // namespace velk::devices
