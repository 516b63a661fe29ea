#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What every Android command asks of the SDK: where it is installed and which
// devices adb can reach.
namespace velk::mobile {

// Environment and file-system questions, passed in so the search orders are
// tested without the machine's own SDK.
using EnvLookup = std::function<std::string(const std::string&)>;
using PathExists = std::function<bool(const std::string&)>;

// The two searches differ on purpose, and users of each rely on its order.
enum class SDKSearch {
  // Creating and booting emulators: the variables trimmed, then the Linux
  // folder ($HOME/Android/Sdk) before the macOS one.
  forEmulators,
  // Listing devices: the variables as they are, then the macOS folder
  // ($HOME/Library/Android/sdk) before the Linux one.
  forDeviceList,
};

// The SDK home, or empty when no variable is set and neither folder exists.
std::string AndroidSDKHome(SDKSearch search, const EnvLookup& getenv, const PathExists& exists);
std::string AndroidSDKHome(SDKSearch search);

// Serials of the lines of `adb devices` whose state is exactly "device", in
// order of first appearance and each once: a serial listed twice is one
// device, asked once.
std::vector<std::string> UsableADBSerials(std::string_view output);

// The serials in order of first appearance, each once.
std::vector<std::string> uniqueSerials(std::vector<std::string> serials);

}  // namespace velk::mobile
