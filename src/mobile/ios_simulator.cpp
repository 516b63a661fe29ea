/*
 * Picks, creates and boots iOS simulators through xcrun simctl, whose JSON listings are decoded
 * into device, device type and runtime records. A lookup filters the available devices by OS and
 * model, scores the rest and returns the best UDID; ensureIOSSimulatorUDID turns to creation when
 * a wish finds nothing. Filters decide what is eligible, scores only put it in order. The scoring
 * and ranking functions expect wishes already reduced by iosNormKey, which matchIOSSimulatorUDID
 * and createIOSSimulatorForOSModel do before calling them.
 */
#include "mobile/ios_simulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "mobile/sdk_tools.h"
#include "output/console.h"

namespace velk::mobile {
namespace {

// Words that make a different model when they follow a model name. A single hit is enough to
// reject a key, so their order here does not matter.
constexpr std::string_view kVariantWords[] = {"promax", "pro", "plus", "max", "mini"};

using base::contains;

using base::trimmed;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first number with an optional decimal part, as written.
std::string_view firstNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !isDigit(s[i])) ++i;
  if (i == s.size()) return {};
  size_t end = i;
  while (end < s.size() && isDigit(s[end])) ++end;
  // The dot counts only when a digit follows it, and only one fraction is taken: "17." gives 17
  // and "17.2.1" gives 17.2.
  if (end + 1 < s.size() && s[end] == '.' && isDigit(s[end + 1])) {
    end += 2;
    while (end < s.size() && isDigit(s[end])) ++end;
  }
  return s.substr(i, end - i);
}

// A whole text read as a decimal number (sign, digits, fraction, exponent).
bool parseDecimal(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  // After the sign a digit or a dot must come first, which keeps out a second sign and words such
  // as inf and nan.
  if (body.empty() || !(isDigit(body.front()) || body.front() == '.')) return false;
  return base::parseDouble(s.front() == '+' ? s.substr(1) : s, out);
}

// v×10 truncated toward zero, kept inside the score's range.
std::int64_t tenfold(double v) {
  double t = std::trunc(v * 10);
  // The limit lies below the largest int64 value, about 9.22e18, so the cast cannot overflow and
  // the few hundred points of the scores still fit on top. A version of 17.5 becomes 175.
  constexpr double kMax = 9.0e18;
  return static_cast<std::int64_t>(std::clamp(t, -kMax, kMax));
}

using base::json::ObjectReader;

void readDevice(ObjectReader& r, iosSimulatorDevice& d) {
  r.field("name", d.Name);
  r.field("udid", d.UDID);
  r.field("isAvailable", d.IsAvailable);
  r.field("deviceTypeIdentifier", d.DeviceTypeIdentifier);
}

void readDeviceType(ObjectReader& r, deviceType& t) {
  r.field("name", t.Name);
  r.field("identifier", t.Identifier);
}

void readRuntime(ObjectReader& r, iosRuntime& rt) {
  r.field("name", rt.Name);
  r.field("identifier", rt.Identifier);
  r.field("version", rt.Version);
  r.field("isAvailable", rt.IsAvailable);
}

// The documents of `simctl list devices|devicetypes|runtimes -j`.
void readDeviceList(ObjectReader& r, iosDeviceMap& out) { r.objectListMap("devices", out, readDevice); }
void readDeviceTypes(ObjectReader& r, std::vector<deviceType>& out) {
  r.objectList("devicetypes", out, readDeviceType);
}
void readRuntimes(ObjectReader& r, std::vector<iosRuntime>& out) { r.objectList("runtimes", out, readRuntime); }

// simctl's first call starts the simulator service, which takes a while;
// creating and booting a simulator take longer still.
constexpr std::chrono::seconds kSimctlQueryTime{60};
constexpr std::chrono::seconds kSimctlBootTime{300};

base::Result<std::string> capture(const std::vector<std::string>& args, const output::Console& io) {
  // The first argument is simctl itself, so the subcommand stands at index 1. A new slow
  // subcommand has to be added here, or it gets only the shorter query time.
  bool slow = args.size() >= 2 && (args[1] == "boot" || args[1] == "bootstatus" || args[1] == "create");
  return AskTool("", "xcrun", args, io, slow ? kSimctlBootTime : kSimctlQueryTime);
}

base::Result<iosDeviceMap> listDevices(const std::string& which, const output::Console& io) {
  auto out = capture({"simctl", "list", "devices", which, "-j"}, io);
  if (!out) return std::unexpected(out.error());
  return DecodeIOSDeviceList(*out);
}

// Runtime keys look like com.apple.CoreSimulator.SimRuntime.iOS-17-2. Those of tvOS and watchOS do
// not contain "ios" and are left out.
bool isIOSRuntimeKey(const std::string& key) { return contains(base::toLower(key), "ios"); }

// The wishes arrive already normalized, so "iPhone 15 Pro" appears in the message as --model
// iphone15pro.
std::string noMatchError(const std::string& os, const std::string& model) {
  std::string msg = "no matching iOS simulator found";
  if (!os.empty()) msg += fmt::format(" (--os {})", os);
  if (!model.empty()) msg += fmt::format(" (--model {})", model);
  return msg + "; run `velk devices list --platform ios` to see available devices";
}

}  // namespace

base::Result<iosDeviceMap> DecodeIOSDeviceList(std::string_view json) {
  return base::json::decode<iosDeviceMap>(json, readDeviceList);
}

base::Result<std::vector<deviceType>> decodeIOSDeviceTypes(std::string_view json) {
  return base::json::decode<std::vector<deviceType>>(json, readDeviceTypes);
}

base::Result<std::vector<iosRuntime>> decodeIOSRuntimes(std::string_view json) {
  return base::json::decode<std::vector<iosRuntime>>(json, readRuntimes);
}

// Brings wishes, names and identifiers to one form: "iPhone 15" and "iPhone-15" both become
// iphone15, and "17.2" becomes 172.
std::string iosNormKey(std::string_view s) {
  std::string out;
  for (char c : base::toLower(s)) {
    if ((c >= 'a' && c <= 'z') || isDigit(c)) out.push_back(c);
  }
  return out;
}

std::string iosOSKeyDigits(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (isDigit(c)) out.push_back(c);
  }
  return out;
}

// Takes the digits of the first number only. "iOS 17.2 (21C62)" gives 172 here, while
// iosOSKeyDigits would run all digits together into 1722162.
std::string iosRuntimeDigits(std::string_view s) {
  std::string out;
  for (char c : firstNumber(s)) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

// The key must contain the wish, and what follows its first occurrence must not begin with a
// variant word. So iphone15 does not fit iphone15pro, and iphone15pro does not fit iphone15promax
// because "max" is left over. An empty wish fits everything.
bool iosModelMatchesKey(std::string_view want, std::string_view key) {
  if (want.empty() || want == key) return true;
  size_t at = key.find(want);
  if (at == std::string_view::npos) return false;
  std::string_view rest = key.substr(at + want.size());
  if (rest.empty()) return true;
  for (std::string_view word : kVariantWords) {
    // A word that merely repeats the end of the wish does not make it another model.
    if (rest.starts_with(word) && !want.ends_with(word)) return false;
  }
  return true;
}

// Adds points for the model, the name prefix, the OS and the runtime's version. For os 17 and
// model iphone15, a device named "iPhone 15" on ...iOS-17-2 gets 200 for the exact name, 80 for
// the OS and 170 for the first number, 17, which makes 450. Without wishes the version dominates,
// so newer runtimes come first.
std::int64_t iosSimulatorMatchScore(const std::string& os, const std::string& model, const std::string& runtime,
                                    const std::string& name, const iosSimulatorDevice& device) {
  std::string runtimeKey = iosNormKey(runtime);
  std::string nameKey = iosNormKey(name);
  std::string typeKey = iosNormKey(device.DeviceTypeIdentifier);
  std::int64_t score = 0;
  if (!model.empty() && model == nameKey) {
    score = 200;
  } else if (!model.empty() && iosModelMatchesKey(model, nameKey)) {
    score = 110;
  } else if (!model.empty() && iosModelMatchesKey(model, typeKey)) {
    score = 60;
  }
  // Simulators from createIOSSimulatorForOSModel have names starting with "VELK:" and are
  // preferred among loose matches. With 110 + 30 = 140 they stay below the 200 points of an exact
  // name on the same runtime.
  if (nameKey.starts_with("velk")) score += 30;
  std::string d = iosOSKeyDigits(os);
  if (!d.empty() && contains(runtimeKey, d)) score += 80;
  double v = 0;
  if (std::string_view num = firstNumber(runtime); !num.empty() && parseDecimal(num, v)) score += tenfold(v);
  return score;
}

// For os 17, a runtime "iOS 17.5" with version 17.5 gets 100 + 80 + 175 = 355, while iOS 18.0 gets
// only its 180. Without an os wish the version alone decides and the newest runtime wins.
std::int64_t iosRuntimePickScore(const std::string& osDigits, const iosRuntime& runtime) {
  std::string key = iosNormKey(runtime.Name) + iosNormKey(runtime.Version);
  std::string versionDigits = iosOSKeyDigits(runtime.Version);
  std::int64_t score = 0;
  if (!osDigits.empty() && contains(key, osDigits)) score = 100;
  if (!osDigits.empty() && contains(versionDigits, osDigits)) score += 80;
  double v = 0;
  if (parseDecimal(runtime.Version, v)) score += tenfold(v);
  return score;
}

// For the model iphone15, the iPhone 15 type gets 100 for the fit, 20 for the family and 5 for
// being an iPhone. Without a model only those 5 points remain, so that iPhones come before iPads.
std::int64_t iosDeviceTypePickScore(const std::string& model, const deviceType& type) {
  std::string key = iosNormKey(type.Name) + iosNormKey(type.Identifier);
  std::int64_t score = 0;
  if (!model.empty() && iosModelMatchesKey(model, key)) score = 100;
  if (contains(model, "iphone") && contains(key, "iphone")) score += 20;
  if (contains(model, "ipad") && contains(key, "ipad")) score += 20;
  if (contains(key, "iphone")) score += 5;
  return score;
}

std::vector<iosSimulatorMatch> rankIOSSimulatorCandidates(const iosDeviceMap& devices, const std::string& os,
                                                          const std::string& model) {
  std::string d = iosOSKeyDigits(os);
  std::vector<iosSimulatorMatch> candidates;
  for (const auto& [runtime, list] : devices) {
    if (!isIOSRuntimeKey(runtime)) continue;
    // An os wish without digits filters nothing. "17.2" arrives here as 172 and is found in the
    // key of ...iOS-17-2, which ends in ios172.
    if (!os.empty() && !d.empty() && !contains(iosNormKey(runtime), d) && !contains(iosRuntimeDigits(runtime), d))
      continue;
    for (const iosSimulatorDevice& dev : list) {
      if (!dev.IsAvailable || base::trimSpace(dev.UDID).empty()) continue;
      // Either the name or the device type may fit, so a simulator with a name of its own is still
      // found by its type.
      if (!model.empty() && !iosModelMatchesKey(model, iosNormKey(dev.Name)) &&
          !iosModelMatchesKey(model, iosNormKey(dev.DeviceTypeIdentifier)))
        continue;
      candidates.push_back({runtime, dev.Name, dev.UDID, dev});
    }
  }
  std::vector<std::pair<std::int64_t, iosSimulatorMatch>> scored;
  for (auto& c : candidates) scored.emplace_back(iosSimulatorMatchScore(os, model, c.runtime, c.name, c.device), c);
  // Runtime and name break ties, so equal scores do not depend on the order of the listing.
  // Entries equal in all three keep their order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.runtime != b.second.runtime) return a.second.runtime < b.second.runtime;
    return a.second.name < b.second.name;
  });
  std::vector<iosSimulatorMatch> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

base::Result<iosDeviceMap> listAvailableIOSSimulators(const output::Console& io) {
  return listDevices("available", io);
}

base::Result<std::string> matchIOSSimulatorUDID(const std::string& osWish, const std::string& modelWish,
                                                const output::Console& io) {
  std::string os = iosNormKey(osWish);
  std::string model = iosNormKey(modelWish);
  auto devices = listAvailableIOSSimulators(io);
  // The wrapped message tells a failed listing from an empty ranking, which gets the hint about
  // devices list instead.
  if (!devices) return std::unexpected(base::wrap(devices.error(), "could not list iOS simulators"));
  auto ranked = rankIOSSimulatorCandidates(*devices, os, model);
  if (ranked.empty()) return base::fail("{}", noMatchError(os, model));
  return ranked.front().udid;
}

// Both listings are fetched and decoded before anything is chosen, so a failure there leaves no
// half-made simulator. The choice is then a runtime, a device type and a name, in that order.
base::Result<std::string> createIOSSimulatorForOSModel(const std::string& osWish, const std::string& modelWish,
                                                       const output::Console& io) {
  std::string os = iosNormKey(osWish);
  std::string model = iosNormKey(modelWish);
  auto typesOut = capture({"simctl", "list", "devicetypes", "-j"}, io);
  if (!typesOut) return std::unexpected(typesOut.error());
  auto runtimesOut = capture({"simctl", "list", "runtimes", "-j"}, io);
  if (!runtimesOut) return std::unexpected(runtimesOut.error());
  auto types = decodeIOSDeviceTypes(*typesOut);
  if (!types) return std::unexpected(types.error());
  auto runtimes = decodeIOSRuntimes(*runtimesOut);
  if (!runtimes) return std::unexpected(runtimes.error());

  std::vector<iosRuntime> usable;
  for (const iosRuntime& rt : *runtimes) {
    if (rt.IsAvailable && contains(base::toLower(rt.Name), "ios")) usable.push_back(rt);
  }
  if (usable.empty()) return base::fail("no iOS simulator runtime available");
  std::string osDigits = iosOSKeyDigits(os);
  // The pointers refer to elements of usable, which must not be changed while this ranking is in
  // use.
  std::vector<std::pair<std::int64_t, const iosRuntime*>> ranked;
  for (const iosRuntime& rt : usable) ranked.emplace_back(iosRuntimePickScore(osDigits, rt), &rt);
  // The os wish only ranks runtimes and excludes none. The sort is stable, so equal scores keep
  // simctl's order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string runtimeID = trimmed(ranked.front().second->Identifier);
  if (runtimeID.empty()) return base::fail("no iOS simulator runtime available");

  const deviceType* best = nullptr;
  // Scores are never negative, so -1 lets a type with 0 points still be chosen. The strict
  // comparison below keeps the first listed type among equals.
  std::int64_t bestScore = -1;
  for (const deviceType& t : *types) {
    if (base::trimSpace(t.Identifier).empty()) continue;
    // Unlike the os wish above, the model wish is a condition: a type that does not fit is
    // skipped, and no other model takes its place.
    if (!model.empty() && !iosModelMatchesKey(model, iosNormKey(t.Name) + iosNormKey(t.Identifier))) continue;
    std::int64_t score = iosDeviceTypePickScore(model, t);
    if (score > bestScore) {
      best = &t;
      bestScore = score;
    }
  }
  if (!best) return base::fail("no matching iOS device type for --model {}", model);

  // A type without a name would leave just "VELK:" after trimming, so it gets a fixed word
  // instead. The prefix is also what iosSimulatorMatchScore looks for later.
  std::string name = trimmed(fmt::format("VELK: {}", trimmed(best->Name)));
  if (name == "VELK:") name = "VELK: Simulator";
  io.info("Creating iOS simulator {}...", base::quote(name));
  auto created = capture({"simctl", "create", name, trimmed(best->Identifier), runtimeID}, io);
  if (!created) return std::unexpected(created.error());
  // simctl create prints the new UDID followed by a line break, which must go before the UDID is
  // used as an argument.
  std::string udid = trimmed(*created);
  if (udid.empty()) return base::fail("simctl create did not return a UDID");
  io.info("Created iOS simulator {} ({})", base::quote(name), base::escapeControls(udid));
  return udid;
}

base::Result<std::string> ensureIOSSimulatorUDID(const std::string& os, const std::string& model,
                                                 const output::Console& io) {
  auto matched = matchIOSSimulatorUDID(os, model, io);
  if (matched) return matched;
  // Without a wish there is nothing to choose a new simulator by, so the lookup's error goes back
  // unchanged.
  if (os.empty() && model.empty()) return matched;
  std::string label = !os.empty() && !model.empty() ? os + ", " + model : (os.empty() ? model : os);
  io.info("No matching iOS simulator found; creating one ({})...", label);
  return createIOSSimulatorForOSModel(os, model, io);
}

// Takes the first available iPhone in the order of the map, without any scoring or regard to the
// version.
base::Result<std::string> findAvailableSimulatorUDID(const output::Console& io) {
  auto devices = listAvailableIOSSimulators(io);
  if (!devices) return std::unexpected(devices.error());
  for (const auto& [runtime, list] : *devices) {
    if (!isIOSRuntimeKey(runtime)) continue;
    for (const iosSimulatorDevice& d : list) {
      if (d.IsAvailable && !base::trimSpace(d.UDID).empty() && contains(base::toLower(d.Name), "iphone"))
        return trimmed(d.UDID);
    }
  }
  return base::fail("no iOS simulator found");
}

// Runtimes are not filtered here. The comparison is exact, so udid must be written as simctl lists
// it.
base::Result<bool> isSimulatorBooted(const std::string& udid, const output::Console& io) {
  auto devices = listDevices("booted", io);
  if (!devices) return std::unexpected(devices.error());
  for (const auto& entry : *devices) {
    for (const iosSimulatorDevice& d : entry.second) {
      if (d.UDID == udid) return true;
    }
  }
  return false;
}

// simctl refuses to boot a simulator that is already booted, so the state is asked first. In both
// cases the UDID is then written as the Simulator app's current device, and the result of that
// write does not affect the return value.
base::Result<void> bootIOSSimulator(const std::string& udid, const output::Console& io) {
  auto booted = isSimulatorBooted(udid, io);
  if (!booted) return std::unexpected(booted.error());
  if (*booted) {
    io.info("iOS simulator already running");
  } else {
    io.info("Booting iOS simulator...");
    // A failed boot returns at once, before the Simulator app is opened or its current device is
    // changed.
    if (auto r = capture({"simctl", "boot", udid}, io); !r) return std::unexpected(r.error());
    // Showing the app and waiting for the boot only help the user; the
    // simulator is usable without them. An `open` that ran and failed still
    // ends the command with its status, as every interactive child does.
    if (auto shown = executil::RunInteractive("open", {"-a", "Simulator"}, "", {});
        !shown && shown.error().kind == base::ErrorKind::silent_exit) {
      return std::unexpected(shown.error());
    }
    (void)capture({"simctl", "bootstatus", udid, "-b"}, io);
    io.info("iOS simulator is ready");
  }
  (void)executil::RunCapture("defaults", {"write", "com.apple.iphonesimulator", "CurrentDeviceUDID", udid}, "");
  return base::ok();
}

}  // namespace velk::mobile
