#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "output/console.h"

// iOS simulators through `xcrun simctl ... -j`: find the best existing one for
// a loose os/model wish, create one from the best runtime and device type when
// none fits, boot it and bring the Simulator app to it.
namespace velk::mobile {

struct iosSimulatorDevice {
  std::string Name;
  std::string UDID;
  bool IsAvailable = false;
  std::string DeviceTypeIdentifier;
};

struct iosRuntime {
  std::string Name;
  std::string Identifier;
  std::string Version;
  bool IsAvailable = false;
};

struct deviceType {
  std::string Name;
  std::string Identifier;
};

// Runtime key → its devices, in the order the listing names them, so every
// choice among equals is the same on every run.
using iosDeviceMap = std::vector<std::pair<std::string, std::vector<iosSimulatorDevice>>>;

struct iosSimulatorMatch {
  std::string runtime;
  std::string name;
  std::string udid;
  iosSimulatorDevice device;
};

base::Result<iosDeviceMap> DecodeIOSDeviceList(std::string_view json);
base::Result<std::vector<deviceType>> decodeIOSDeviceTypes(std::string_view json);
base::Result<std::vector<iosRuntime>> decodeIOSRuntimes(std::string_view json);

std::string iosNormKey(std::string_view s);
std::string iosOSKeyDigits(std::string_view s);
std::string iosRuntimeDigits(std::string_view s);
bool iosModelMatchesKey(std::string_view want, std::string_view key);
std::int64_t iosSimulatorMatchScore(const std::string& os, const std::string& model, const std::string& runtime,
                                    const std::string& name, const iosSimulatorDevice& device);
std::int64_t iosRuntimePickScore(const std::string& osDigits, const iosRuntime& runtime);
std::int64_t iosDeviceTypePickScore(const std::string& model, const deviceType& type);

// The candidates for normalised wishes, best first.
std::vector<iosSimulatorMatch> rankIOSSimulatorCandidates(const iosDeviceMap& devices, const std::string& os,
                                                          const std::string& model);

base::Result<iosDeviceMap> listAvailableIOSSimulators(const output::Console& io);
base::Result<std::string> matchIOSSimulatorUDID(const std::string& os, const std::string& model,
                                                const output::Console& io);
base::Result<std::string> ensureIOSSimulatorUDID(const std::string& os, const std::string& model,
                                                 const output::Console& io);
base::Result<std::string> createIOSSimulatorForOSModel(const std::string& os, const std::string& model,
                                                       const output::Console& io);
base::Result<std::string> findAvailableSimulatorUDID(const output::Console& io);
base::Result<bool> isSimulatorBooted(const std::string& udid, const output::Console& io);
base::Result<void> bootIOSSimulator(const std::string& udid, const output::Console& io);

}  // namespace velk::mobile
