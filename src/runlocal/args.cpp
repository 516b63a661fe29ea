/*
 * Turns the positional arguments of run-local into a target and, for simulators, emulators and
 * devices, a description of the device. ParseRunLocalArgs checks the argument count and the
 * repository's category first, then brings the target to its canonical name and compares it with
 * the known targets and with those the repository allows. How the second argument is read depends
 * on the target. The instance, port, variation and terminal facts keep their defaults here and are
 * filled in elsewhere.
 */
#include "runlocal/args.h"

#include <algorithm>
#include <array>
#include <regex>

#include "base/quote.h"
#include "base/strings.h"
#include "devices/devices.h"
#include "mobile/targets.h"

namespace velk::runlocal {
namespace {

// Entries are compared as whole strings with the result of NormalizeTarget, so they have to be
// spelled in its canonical form.
constexpr std::array<std::string_view, 8> kKnownRunTargets = {
    "chrome", "ios-simulator", "android-emulator", "ios-device", "android-device", "macos", "windows", "linux"};
// A target listed here also needs a branch for its second argument in ParseRunLocalArgs, or it
// would be refused both with and without a device.
constexpr std::array<std::string_view, 4> kDeviceRunTargets = {"ios-simulator", "android-emulator", "ios-device",
                                                               "android-device"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, const std::string& s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Accepts 36 characters, hex digits grouped 8-4-4-4-12, in either letter case. The pattern is
// compiled once, on first use.
bool isSimulatorUDID(const std::string& s) {
  static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
                                  std::regex::icase | std::regex::ECMAScript);
  return std::regex_match(s, pattern);
}

// "os|model": split at the first bar only, both parts trimmed.
void parsePreset(const std::string& name, RunLocalArgs& args) {
  // "iOS 18 | iPhone 16" gives OS "iOS 18" and model "iPhone 16". Callers make sure there is a
  // bar: without one, bar + 1 wraps round to 0 and both fields would receive the whole name.
  auto bar = name.find('|');
  args.OS = std::string(base::trimSpace(std::string_view(name).substr(0, bar)));
  args.Model = std::string(base::trimSpace(std::string_view(name).substr(bar + 1)));
}

}  // namespace

std::vector<std::string> AcceptedRunTargets(const config::RunLocal& cfg) {
  std::vector<std::string> out;
  if (cfg.Category != "apps") return out;
  // Uses the same check as the parser, so the two cannot disagree. A configuration that lists no
  // targets yields all eight.
  for (std::string_view t : kKnownRunTargets)
    if (validateAppTarget(cfg, std::string(t))) out.emplace_back(t);
  return out;
}

bool TakesDeviceArgument(const std::string& target) { return contains(kDeviceRunTargets, target); }

base::Result<void> rejectInvalidRunTarget(const std::string& target) {
  // The lowered, trimmed copy is for the comparison alone, so " iOS " is refused too. A bare
  // platform name does not say whether a simulator or a real device is meant.
  std::string t = base::toLower(base::trimSpace(target));
  if (t == "ios" || t == "iphone")
    return base::fail("{} is not a valid run target; use ios-simulator <device> or ios-device <device-id>",
                      base::quote(target));
  return base::ok();
}

base::Result<void> validateAppTarget(const config::RunLocal& cfg, const std::string& target) {
  // No mobile block, or an empty target list, means no restriction.
  if (!cfg.Mobile || cfg.Mobile->Targets.empty()) return base::ok();
  // Only the configured names are normalized here; the caller must pass a target that is already
  // canonical.
  for (const auto& t : cfg.Mobile->Targets)
    if (mobile::NormalizeTarget(t) == target) return base::ok();
  return base::fail("run target {} is not available for this repository (available: {})", base::quote(target),
                    base::escapeControls(base::join(cfg.Mobile->Targets, ", ")));
}

base::Error deviceRequiredError(const std::string& target, const output::Console& io) {
  std::string text = fmt::format("{} requires a device argument", target);
  auto list = devices::ListForRunTarget(target, io);
  // A failed listing becomes part of the message instead of replacing it, so the user still learns
  // that a device argument is needed.
  if (!list) {
    text += "\n\nCould not list devices: " + list.error().message;
  } else if (!list->empty()) {
    text += "\n\nAvailable devices:\n" + devices::FormatDeviceTable(*list);
  } else {
    text += "\n\nNo devices found. Run `velk devices list` for details.";
  }
  return base::Error{text};
}

void parseIOSSimulatorName(const std::string& name, RunLocalArgs& args) {
  // The bar is tested first, so a preset is never taken for an ID. Without a bar, a UDID becomes
  // the device ID and other text the model.
  if (name.find('|') != std::string::npos) return parsePreset(name, args);
  if (isSimulatorUDID(name))
    args.DeviceID = name;
  else
    args.Model = name;
}

void parseAndroidEmulatorName(const std::string& name, RunLocalArgs& args) {
  if (name.find('|') != std::string::npos) return parsePreset(name, args);
  // "emulator-5554" is taken as a device ID, "Pixel_8" as a model.
  if (name.size() > 8 && name.starts_with("emulator-"))
    args.DeviceID = name;
  else
    args.Model = name;
}

base::Result<RunLocalArgs> ParseRunLocalArgs(const config::RunLocal& cfg, const std::vector<std::string>& args,
                                             const output::Console& io) {
  if (args.size() > 2) return base::fail("too many arguments (expected at most 2 positional args)");
  bool apps = cfg.Category == "apps";
  if (args.empty()) {
    if (!apps) return RunLocalArgs{};
    return base::fail("app repositories require a run target (e.g. velk run-local chrome)");
  }
  if (!apps)
    return base::fail("run target {} is only available for app repositories; use velk run-local without arguments",
                      base::quote(args[0]));

  // The refusal quotes the argument as typed, blanks included, so the user
  // sees exactly what was rejected.
  if (auto r = rejectInvalidRunTarget(args[0]); !r) return std::unexpected(r.error());
  std::string typed(base::trimSpace(args[0]));
  std::string target = mobile::NormalizeTarget(typed);
  if (!contains(kKnownRunTargets, target)) return base::fail("unknown run target {}", base::quote(typed));

  RunLocalArgs out;
  if (args.size() == 1) {
    // Comes before the device check, so nobody is asked to pick a device for a target this
    // repository does not offer.
    if (auto r = validateAppTarget(cfg, target); !r) return std::unexpected(r.error());
    if (contains(kDeviceRunTargets, target)) return std::unexpected(deviceRequiredError(target, io));
    out.Target = target;
    return out;
  }

  std::string device(base::trimSpace(args[1]));
  if (device.empty()) return base::fail("device id is required for {}", target);
  out.Target = target;
  if (target == "ios-device" || target == "android-device") {
    out.DeviceID = device;
  } else if (target == "ios-simulator") {
    parseIOSSimulatorName(device, out);
  } else if (target == "android-emulator") {
    parseAndroidEmulatorName(device, out);
  } else {
    return base::fail("{} does not accept a device argument", target);
  }
  // With two arguments the repository's own list is consulted last, so "chrome x" is refused for
  // its device argument even where chrome is not offered.
  if (auto r = validateAppTarget(cfg, target); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace velk::runlocal
