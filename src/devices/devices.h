#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace velk::devices {

struct Device {
  std::string Kind;       // device, emulator, avd, simulator
  std::string Platform;   // android, ios
  std::string ID;
  std::string Name;
  std::string OSVersion;
  std::string ModelKey;
};

// Writes the listing for the platform filter ("all", "android", "ios") to
// standard output, grouped or as JSON.
base::Result<void> List(const std::string& platform, bool json);
base::Result<std::vector<Device>> ListForRunTarget(const std::string& target);
// Table with a header line, no trailing newline; empty for an empty list.
std::string FormatDeviceTable(const std::vector<Device>& devices);

}  // namespace velk::devices
