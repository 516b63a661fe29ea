/*
 * Lists phones, simulators and emulators as Device records and renders them as grouped text, a
 * table or JSON. listAndroid questions adb and the emulator tool in parallel; the iOS listings are
 * called only on macOS. List filters, sorts and prints for a platform, while ListForRunTarget
 * returns the records for one target. Records keep the text the tools gave, and control characters
 * are escaped only on output, so an ID can still be compared or handed back to a tool.
 */
#include "devices/devices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/quote.h"
#include "base/strings.h"
#include "devices/ios_list.h"
#include "mobile/android_sdk.h"
#include "mobile/sdk_tools.h"
#include "mobile/targets.h"
#include "output/console.h"
#include "platform/env.h"
#include "platform/platform.h"

namespace velk::devices {
namespace {

// adb serves many clients at once; eight keeps a full rack of phones quick
// without starting dozens of processes.
constexpr size_t kMaxParallelQueries = 8;

using base::fields;

// Runs task(0) .. task(n-1), each exactly once, on up to `limit` threads with
// the caller's among them; a thread that cannot be started only costs speed.
void forEachIndex(size_t n, size_t limit, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // fetch_add hands out each index once, whichever thread asks, and a worker ends at the first
    // index past the last task. With n = 5 and limit 8, four threads are started and the caller is
    // the fifth.
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      try {
        task(i);
      } catch (...) {
        // A query that throws counts as a failed query: its answer stays empty.
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < std::min(n, limit); ++k) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  // The workers hold references to next and task, so they must all have ended before this function
  // returns.
  for (auto& t : threads) t.join();
}

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  // Counts characters, not bytes: "Zoë" has 4 bytes but 3 characters, so width 5 adds two blanks.
  // Longer text comes back whole; shortening is left to cut.
  size_t n = runeCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string cut(std::string_view s, size_t max, size_t keep) {
  if (s.size() <= max) return std::string(s);
  // Callers pass a keep three below max to leave room for the dots: with 38 and 35, an ID of 40
  // bytes becomes its first 35 and "...", 38 in all.
  return std::string(s.substr(0, keep)) + "...";
}

// Every field comes from adb, the emulator or xcrun.
std::string shown(std::string_view field) { return base::escapeControls(field); }

std::string stripBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// Go's HTML-safe escaping, and the C1 controls that the JSON writer leaves
// as they are, so a name from adb cannot drive a terminal through the
// listing; these characters only ever occur inside strings.
std::string escapeLikeGo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // E2 80 A8 and E2 80 A9 are U+2028 and U+2029 in UTF-8. The escape replaces all three bytes,
      // hence the two extra steps of i.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '\xC2' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Each valid UTF-8 sequence counts as one, and so does each byte that starts none. Broken text
// therefore still moves the loop forward: the bytes 61 FF 62 give 3.
size_t runeCount(std::string_view s) {
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (i >= s.size()) return false;
    auto b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
  };
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // The tighter bounds on the second byte shut out overlong forms (E0 80 80) and surrogates
      // (ED A0 80). Such a sequence is then counted byte by byte, as three.
      unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
      unsigned char hi = b == 0xED ? 0x9F : 0xBF;
      if (cont(i + 1, lo, hi) && cont(i + 2)) len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      // For the same reason F0 needs a second byte of at least 90, and F4 one of at most 8F, which
      // ends the range at U+10FFFF.
      unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
      unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
      if (cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) len = 4;
    }
    i += len;
    ++count;
  }
  return count;
}

std::vector<std::string> parseAVDNames(std::string_view output) {
  std::vector<std::string> names;
  for (std::string& line : base::split(base::trimSpace(output), '\n')) {
    // Skipping empty lines makes empty output give no names instead of one empty name.
    if (!line.empty()) names.push_back(std::move(line));
  }
  return names;
}

std::vector<Device> listAndroid(const output::Console& io) {
  std::string home = mobile::AndroidSDKHome(mobile::SDKSearch::forDeviceList);
  // The bare names stay in use unless the SDK directory holds the tool itself.
  std::string adb = "adb";
  std::string emulator = "emulator";
  if (!home.empty()) {
    if (base::fileExists(home + "/platform-tools/adb")) adb = home + "/platform-tools/adb";
    if (base::fileExists(home + "/emulator/emulator")) emulator = home + "/emulator/emulator";
  }

  std::vector<std::string> serials;
  // When adb fails, serials stays empty and the AVDs are still listed.
  if (auto listed = mobile::AskTool("", adb, {"devices"}, io)) serials = mobile::UsableADBSerials(*listed);

  // Every answer is independent, so they are all asked at once; each lands in
  // its own slot and the records keep the order adb listed the devices in.
  // Task 0 lists the AVDs, task 1+2k asks device k for its model, 2+2k for
  // its SDK level.
  std::optional<std::string> avdOutput;
  // With two serials there are 4 slots and 5 tasks: task 4 fills slot 3, which asks serials[1] for
  // its SDK level. The vector has its full size before the threads start, so each task writes to
  // an element of its own and no lock is needed.
  std::vector<std::string> answers(serials.size() * 2);
  forEachIndex(answers.size() + 1, kMaxParallelQueries, [&](size_t task) {
    if (task == 0) {
      if (auto r = mobile::AskTool("", emulator, {"-list-avds"}, io)) avdOutput = std::move(*r);
      return;
    }
    size_t slot = task - 1;
    const char* prop = slot % 2 == 0 ? "ro.product.model" : "ro.build.version.sdk";
    if (auto r = mobile::AskTool("", adb, {"-s", serials[slot / 2], "shell", "getprop", prop}, io))
      answers[slot] = std::move(*r);
  });

  std::vector<Device> out;
  for (size_t k = 0; k < serials.size(); ++k) {
    const std::string& serial = serials[k];
    std::string source(base::trimSpace(answers[2 * k]));
    // A device whose model query failed is still listed, under its serial; a failed SDK query
    // leaves OSVersion empty.
    if (source.empty()) source = serial;
    out.push_back(Device{
        .Kind = serial.starts_with("emulator-") ? "emulator" : "device",
        .Platform = "android",
        .ID = serial,
        .Name = std::string(base::trimSpace(source)),
        .OSVersion = std::string(base::trimSpace(answers[2 * k + 1])),
        .ModelKey = normKey(source),
    });
  }
  // A running emulator and the AVD behind it can both appear, since one comes by serial and the
  // other by name and nothing here pairs them.
  if (avdOutput) {
    for (std::string& name : parseAVDNames(*avdOutput)) {
      out.push_back(Device{
          .Kind = "avd", .Platform = "android", .ID = name, .Name = name, .OSVersion = "", .ModelKey = normKey(name)});
    }
  }
  return out;
}

// "Pixel 7 Pro" becomes "pixel7pro". Lowering has to come first, because the pattern would drop
// capital letters.
std::string normKey(std::string_view s) {
  // One character per match gives the same key as a run per match, without a
  // recursion as deep as the run.
  static const std::regex nonKey("[^a-z0-9]");
  return std::regex_replace(base::toLower(s), nonKey, "");
}

// The ranks follow the order of the sections in buildDeviceSections, so JSON and grouped text list
// devices alike. Other combinations go last.
int deviceOrder(const Device& d) {
  bool ios = d.Platform == "ios";
  bool android = d.Platform == "android";
  if (ios && d.Kind == "device") return 0;
  if (android && d.Kind == "device") return 1;
  if (ios && d.Kind == "simulator") return 2;
  if (android && (d.Kind == "emulator" || d.Kind == "avd")) return 3;
  return 4;
}

void sortDevices(std::vector<Device>& devices) {
  // Names that differ only in case compare equal, and the stable sort leaves them in the order the
  // tools gave.
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    int ra = deviceOrder(a);
    int rb = deviceOrder(b);
    if (ra != rb) return ra < rb;
    return base::toLower(a.Name) < base::toLower(b.Name);
  });
}

std::vector<Device> filterDevices(const std::vector<Device>& devices, const std::string& platform) {
  if (platform == "all") return devices;
  std::vector<Device> out;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [&](const Device& d) { return d.Platform == platform; });
  return out;
}

std::vector<Device> filterDevicesByKind(const std::vector<Device>& devices, const std::string& platform,
                                        const std::string& kind) {
  std::vector<Device> out;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [&](const Device& d) { return d.Platform == platform && d.Kind == kind; });
  // Sorting here matters for ListForRunTarget, which passes in lists straight from the tools.
  sortDevices(out);
  return out;
}

std::vector<Device> filterAndroidEmulators(const std::vector<Device>& devices) {
  std::vector<Device> out;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [](const Device& d) { return d.Platform == "android" && (d.Kind == "emulator" || d.Kind == "avd"); });
  sortDevices(out);
  return out;
}

// A requested platform gets its sections even without devices, so that the text shows "(none)"
// instead of leaving the heading out.
std::vector<deviceSection> buildDeviceSections(const std::vector<Device>& devices, const std::string& platform) {
  bool ios = platform == "all" || platform == "ios";
  bool android = platform == "all" || platform == "android";
  std::vector<deviceSection> sections;
  if (ios) sections.push_back({"Real iOS Devices:", filterDevicesByKind(devices, "ios", "device")});
  if (android) sections.push_back({"Real Android Devices:", filterDevicesByKind(devices, "android", "device")});
  if (ios) sections.push_back({"iOS Simulators:", filterDevicesByKind(devices, "ios", "simulator")});
  if (android) sections.push_back({"Android Emulators:", filterAndroidEmulators(devices)});
  return sections;
}

std::string formatGroupedDeviceList(const std::vector<deviceSection>& sections) {
  std::string out;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += "\n";
    out += sections[i].title + "\n";
    if (sections[i].devices.empty()) {
      out += "(none)\n";
      continue;
    }
    for (const Device& d : sections[i].devices) {
      // Escaping comes before cutting and padding because it can lengthen the text; the column
      // widths then apply to what is really printed.
      out += fmt::format("  {} {} {} {}\n", padRight(cut(shown(d.ID), 38, 35), 38),
                         padRight(cut(shown(d.Name), 28, 25), 28), padRight(shown(formatOSDisplay(d)), 12),
                         shown(d.ModelKey));
    }
  }
  return out;
}

void printGroupedDeviceList(const std::vector<deviceSection>& sections, const output::Console& io) {
  io.out(formatGroupedDeviceList(sections));
}

// Puts the system's name before the version unless it is there already: "34" on Android becomes
// "Android 34", and "iOS 17.2" stays. Apart from Android, the device name picks the family:
// "watch" is tried first, then "ipad", and anything else is iOS.
std::string formatOSDisplay(const Device& d) {
  std::string v(base::trimSpace(d.OSVersion));
  std::string lv = base::toLower(v);
  if (d.Platform == "android") {
    if (v.empty()) return "Android";
    if (lv.starts_with("android")) return v;
    return "Android " + v;
  }
  std::string name = base::toLower(d.Name);
  if (name.find("watch") != std::string::npos) {
    static const std::regex watchOS("^watch[\\t\\n\\f\\r ]*os", std::regex::icase);
    if (v.empty()) return "watchOS";
    if (std::regex_search(v, watchOS)) return stripBlanks(v);
    return "watchOS " + v;
  }
  if (name.find("ipad") != std::string::npos) {
    if (v.empty()) return "iPadOS";
    if (lv.starts_with("ipados")) return v;
    return "iPadOS " + v;
  }
  if (v.empty()) return "iOS";
  if (lv.starts_with("ios")) return v;
  return "iOS " + v;
}

std::string devicesJSON(const std::vector<Device>& devices) {
  // An empty list is written as null, the way Go encodes a nil slice, so a reader must accept null
  // as well as an array.
  if (devices.empty()) return "null\n";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Device& d : devices) {
    // ordered_json keeps the keys in the order set below; the plain json type would sort them by
    // name.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["kind"] = d.Kind;
    o["platform"] = d.Platform;
    o["id"] = d.ID;
    o["name"] = d.Name;
    o["osVersion"] = d.OSVersion;
    o["modelKey"] = d.ModelKey;
    list.push_back(std::move(o));
  }
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw on
  // broken bytes from a tool. With ensure_ascii off, other characters stay raw UTF-8, which is the
  // form escapeLikeGo searches for.
  return escapeLikeGo(list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) + "\n";
}

base::Result<void> List(const std::string& platform, bool json, const output::Console& io) {
  std::vector<Device> devices;
  if (platform == "all" || platform == "android") {
    devices = listAndroid(io);
    if (platform == "all" && platform::IsMacOS()) {
      for (Device& d : listIOS(io)) devices.push_back(std::move(d));
    }
  } else if (platform == "ios") {
    if (platform::IsMacOS()) {
      devices = listIOS(io);
    } else {
      // Only a warning: the command goes on with an empty list and succeeds, whereas
      // ListForRunTarget fails when an iOS target is asked for on another system.
      io.warn("iOS devices are only available on macOS.");
    }
  } else {
    return base::fail("unknown platform {} (use ios, android, or all)", base::quote(platform));
  }
  devices = filterDevices(devices, platform);
  sortDevices(devices);
  if (json) {
    io.out(devicesJSON(devices));
    return base::ok();
  }
  printGroupedDeviceList(buildDeviceSections(devices, platform), io);
  return base::ok();
}

base::Result<std::vector<Device>> ListForRunTarget(const std::string& target, const output::Console& io) {
  // After normalizing, each iOS target runs only its own listing, while both Android targets run
  // the whole of listAndroid and keep the kinds they want.
  std::string normalized = mobile::NormalizeTarget(target);
  if (normalized == "ios-device") {
    if (platform::IsMacOS()) return filterDevicesByKind(listIOSPhysical(io), "ios", "device");
    return base::fail("iOS devices are only available on macOS");
  }
  if (normalized == "ios-simulator") {
    if (platform::IsMacOS()) return filterDevicesByKind(listIOSSimulators(io), "ios", "simulator");
    return base::fail("iOS simulators are only available on macOS");
  }
  if (normalized == "android-device") {
    std::vector<Device> out;
    for (Device& d : listAndroid(io)) {
      if (d.Kind == "device" && !d.ID.starts_with("emulator-")) out.push_back(std::move(d));
    }
    sortDevices(out);
    return out;
  }
  if (normalized == "android-emulator") return filterAndroidEmulators(listAndroid(io));
  // The message quotes the target as the caller gave it, not its normalized form.
  return base::fail("unknown device target {}", base::quote(target));
}

std::string FormatDeviceTable(const std::vector<Device>& devices) {
  // No devices give an empty string, not a lone header. Otherwise the table ends without a
  // newline, unlike the results of formatGroupedDeviceList and devicesJSON.
  if (devices.empty()) return "";
  auto line = [](std::string_view id, std::string_view name, std::string_view os, std::string_view model) {
    return fmt::format("{} {} {} {}\n", padRight(id, 40), padRight(name, 30), padRight(os, 14), model);
  };
  std::string out = line("ID", "NAME", "OS", "MODEL");
  for (const Device& d : devices) {
    // The cut limits equal the column widths in line, 40 and 30, so a long ID or name cannot push
    // the later columns aside.
    out += line(cut(shown(d.ID), 40, 37), cut(shown(d.Name), 30, 27), shown(formatOSDisplay(d)), shown(d.ModelKey));
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace velk::devices
