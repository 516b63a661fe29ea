/*
 * Maps run targets to ports and device ids. Names pass through NormalizeTarget first, so aliases
 * behave alike, and PortOffset then gives a target its place in a block of twelve ports from the
 * base. The two picking functions ask a probe who listens there: one looks for a free slot among a
 * physical device's neighbouring ports, the other moves on by whole strides from the wanted port.
 * The printed layout repeats the offsets by hand, so a changed offset must be changed there too.
 */
#include "mobile/targets.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/strings.h"
#include "ports/ports.h"

namespace velk::mobile {
namespace {

// Lookup compares lower-cased input, so aliases must be in lower case. Plain "android" means the
// emulator, not a connected device.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kAliases = {{
    {"web", "chrome"},
    {"chrome", "chrome"},
    {"ios-simulator", "ios-simulator"},
    {"ios_simulator", "ios-simulator"},
    {"android", "android-emulator"},
    {"android-emulator", "android-emulator"},
    {"android_emulator", "android-emulator"},
    {"ios-device", "ios-device"},
    {"ios_device", "ios-device"},
    {"android-device", "android-device"},
    {"android_device", "android-device"},
    {"macos", "macos"},
    {"windows", "windows"},
    {"linux", "linux"},
}};

// The gaps 3 to 5 and 6 to 8 belong to the physical devices, whose offset depends on the slot.
constexpr std::array<std::pair<std::string_view, int>, 6> kFixedOffsets = {{
    {"chrome", 0},
    {"ios-simulator", 1},
    {"android-emulator", 2},
    {"macos", 9},
    {"windows", 10},
    {"linux", 11},
}};

bool isPhysicalDevice(const std::string& t) { return t == "ios-device" || t == "android-device"; }

bool isDesktopOrBrowser(const std::string& t) {
  return t == "chrome" || t == "macos" || t == "windows" || t == "linux";
}

std::string_view trimBars(std::string_view s) {
  while (!s.empty() && s.front() == '|') s.remove_prefix(1);
  while (!s.empty() && s.back() == '|') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string NormalizeTarget(const std::string& target) {
  std::string lower = base::toLower(target);
  for (const auto& [alias, canonical] : kAliases) {
    if (lower == alias) return std::string(canonical);
  }
  return lower;
}

// The slot counts only for physical devices: android-device slot 2 gives 6 + 2 = 8, while chrome
// gives 0 whatever slot is passed.
base::Result<int> PortOffset(const std::string& target, int slot) {
  std::string t = NormalizeTarget(target);
  for (const auto& [name, offset] : kFixedOffsets) {
    if (t == name) return offset;
  }
  bool slotValid = slot >= 0 && slot <= 2;
  if (t == "ios-device") {
    if (!slotValid) return base::fail("ios-device port slot must be 0, 1, or 2");
    return 3 + slot;
  }
  if (t == "android-device") {
    if (!slotValid) return base::fail("android-device port slot must be 0, 1, or 2");
    return 6 + slot;
  }
  return base::fail("unknown run target: {}", target);
}

// The first match wins: an explicit id, then a full os and model pair, even for a desktop target,
// then the target's own default. Os "18" and model "iPhone 16" give "18|iPhone 16", the form
// prepareIOSSimulator splits again.
std::string DeviceIDForTarget(const std::string& target, const std::string& os, const std::string& model,
                              const std::string& deviceID) {
  std::string t = NormalizeTarget(target);
  if (!deviceID.empty()) return deviceID;
  if (!os.empty() && !model.empty()) return os + "|" + model;
  if (isDesktopOrBrowser(t)) return t;
  if (t == "ios-simulator") {
    if (os.empty() && model.empty()) return "ios";
    return std::string(trimBars(os + "|" + model));
  }
  if (t == "android-emulator") return "android";
  return t;
}

// Targets other than physical devices get 0 without a probe. With base 3000 and ios-device the
// ports 3003, 3004 and 3005 are asked in turn; if only 3003 is taken the answer is slot 1. A
// failing probe ends the search, since an unknown port is not counted as free.
base::Result<int> pickFreeInstanceWith(int base, const std::string& target, const PortProbe& probe) {
  std::string t = NormalizeTarget(target);
  if (!isPhysicalDevice(t)) return 0;
  for (int slot = 0; slot <= 2; ++slot) {
    auto offset = PortOffset(t, slot);
    if (!offset) return base::fail(offset.error());
    // Wrapping instead of overflowing: an absurd base then fails the probe's
    // range check.
    auto pids = probe(static_cast<int>(static_cast<long long>(base) + *offset));
    if (!pids) return base::fail(pids.error());
    if (pids->empty()) return slot;
  }
  return base::fail("all three ports for {} are in use; stop another session first", t);
}

base::Result<int> PickFreeInstance(int base, int stride, const std::string& target) {
  // The three slots are neighbouring ports of the block; the stride plays
  // no part.
  (void)stride;
  return pickFreeInstanceWith(base, target, ports::PortListeningPIDs);
}

base::Result<int> resolvePortForRunWith(int base, int stride, const std::string& target, int slot,
                                        const PortProbe& probe) {
  std::string t = NormalizeTarget(target);
  auto offset = PortOffset(t, slot);
  if (!offset) return base::fail(offset.error());
  // Wide arithmetic: base and stride come from a file and may be anything.
  long long port = static_cast<long long>(base) + *offset;
  // Browser and desktop ports are returned unprobed, busy or not.
  if (isDesktopOrBrowser(t)) return static_cast<int>(port);
  // Each try is one stride further: base 3000, stride 20 and android-emulator give 3002, 3022 and
  // 3042.
  for (int i = 0; i < 3; ++i) {
    long long candidate = port + static_cast<long long>(i) * stride;
    // Checked per try, before narrowing to int. For android-emulator, base 65500 with stride 20
    // tries 65502 and 65522, and if both are busy fails on 65542 as out of range.
    if (candidate < 1 || candidate > 65535) return base::fail("computed port {} is out of range", candidate);
    auto pids = probe(static_cast<int>(candidate));
    if (!pids) return base::fail(pids.error());
    if (pids->empty()) return static_cast<int>(candidate);
  }
  return base::fail("no free port for {} near {} (also tried +{} and +{})", t, port, stride, 2LL * stride);
}

base::Result<int> ResolvePortForRun(int base, int stride, const std::string& target, int slot) {
  return resolvePortForRunWith(base, stride, target, slot, ports::PortListeningPIDs);
}

std::string formatOffsetRange(int base, int low, int high) {
  if (low == high) return fmt::format("{}", base + low);
  return fmt::format("{}\u2013{}", base + low, base + high);
}

std::vector<AppPortLine> AppPortLines(int base, int stride, int mobileSlots) {
  // Zero or less falls back to 4 ports; more than 11 is cut to 11, the last offset of the block.
  int pool = mobileSlots < 1 ? 4 : (mobileSlots > 11 ? 11 : mobileSlots);
  auto range = [base](int low, int high) { return formatOffsetRange(base, low, high); };
  return {
      {"chrome", range(0, 0), "+0"},
      {"ios-simulator", range(1, 1), "+1"},
      {"android-emulator", range(2, 2), "+2"},
      {"ios-device", range(3, 5), "+3..+5, slots 0\u20132"},
      {"android-device", range(6, 8), "+6..+8, slots 0\u20132"},
      {"mobile Metro pool", range(1, pool), fmt::format("+1..+{}", pool)},
      {"macos", range(9, 9), "+9"},
      {"windows", range(10, 10), "+10"},
      {"linux", range(11, 11), "+11"},
      {"next app block", fmt::format("{}", base + stride), fmt::format("+{}, stride", stride)},
  };
}

std::string FormatAppPortLine(const std::string& label, const std::string& ports, const std::string& note) {
  if (note.empty()) return fmt::format("  {}: {}", label, ports);
  return fmt::format("  {}: {} ({})", label, ports, note);
}

std::string FormatAppPortBlock(int base, int stride, int mobileSlots) {
  std::string block = fmt::format("appPortBase: {} (stride {}, reserved {}\u2013{})\n", base, stride, base, base + 11);
  for (const auto& line : AppPortLines(base, stride, mobileSlots)) {
    block += FormatAppPortLine(line.Label, line.Ports, line.Note);
    block += '\n';
  }
  while (!block.empty() && block.back() == '\n') block.pop_back();
  return block;
}

}  // namespace velk::mobile
