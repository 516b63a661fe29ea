#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mobile/android_sdk.h"
#include "output/console.h"

// Android emulators through the SDK's adb, emulator, sdkmanager and
// avdmanager: find a running emulator or an AVD that fits an API level and
// model wish, create one when none does, start it and wait for its boot.
namespace velk::mobile {

// The search path, passed in so the search orders are tested without the
// machine's own SDK.
using PathLookup = std::function<std::optional<std::string>(const std::string&)>;

base::Result<std::string> androidCLITool(const std::string& name, const std::string& sdkHome,
                                         const PathLookup& lookPath, const PathExists& exists);
base::Result<std::string> androidCLITool(const std::string& name);
base::Result<std::string> resolveAndroidEmulatorBinary(const std::string& sdkHome, const PathLookup& lookPath,
                                                       const PathExists& exists);
base::Result<std::string> resolveAndroidEmulatorBinary();

std::string androidAPIDigits(std::string_view s);
std::string androidNormKey(std::string_view s);
std::string androidAVDName(const std::string& os, const std::string& model);
std::string androidSystemImage(const std::string& os);
std::string androidDeviceProfile(const std::string& model);
bool androidAVDMatchesPreset(const std::string& name, const std::string& os, const std::string& model);

bool isAndroidDevicePreset(const std::string& key);
struct AndroidPreset {
  std::string os;
  std::string model;
  bool ok = false;
};
AndroidPreset parseAndroidPreset(const std::string& key);

// `adb devices` run in dir; a failure reads as an empty listing.
std::string listADBDevices(const std::string& dir, const output::Console& io);

base::Result<std::vector<std::string>> listAndroidAVDs(const std::string& emulator, const output::Console& io);
base::Result<std::string> matchAndroidAVD(const std::string& os, const std::string& model, const std::string& emulator,
                                          const output::Console& io);
std::string firstAndroidAVD(const std::string& emulator, const output::Console& io);
base::Result<std::string> ensureAndroidAVD(const std::string& os, const std::string& model, const std::string& emulator,
                                           const output::Console& io);
base::Result<std::string> createAndroidAVD(const std::string& os, const std::string& model, const output::Console& io);
// Runs a tool with a fixed answer on standard input and the terminal for its
// output, and waits for it.
base::Result<void> runAndroidToolWithInput(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& input);
base::Result<void> startAndroidEmulator(const std::string& emulator, const std::string& avd);

std::string resolveAndroidDeviceName(const std::string& serial, const output::Console& io);
std::string findAndroidEmulatorSerialForAVD(const std::string& dir, const std::string& avd, const output::Console& io);
std::string matchRunningAndroidEmulatorAVD(const std::string& os, const std::string& model, const output::Console& io);

// The pause between boot checks; empty: pauseOneSecond, which runs `sleep 1`.
using Pause = std::function<void()>;
void pauseOneSecond(const output::Console& io);
base::Result<void> waitAndroidBootForAVD(const std::string& avd, const output::Console& io, const Pause& pause = {});

// Ends the program with status 1 when adb is missing. On success an emulator
// or some device is ready, or a warning said why none could be started.
base::Result<void> ensureAndroidEmulator(const std::string& os, const std::string& model, const output::Console& io,
                                         const Pause& pause = {});

}  // namespace velk::mobile
