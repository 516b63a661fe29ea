/*
 * Turns the listings printed by Apple's xcrun tools into Device records. The listing functions
 * fetch text through mobile::AskTool and pass it to the parser for that tool's format; the parsers
 * themselves start no process. Their records are built by iosDevice, so platform and model key are
 * set in one place. Entries that don't fit the expected form are skipped rather than reported.
 */
#include "devices/ios_list.h"

#include <chrono>
#include <regex>
#include <string>

#include "base/strings.h"
#include "mobile/ios_simulator.h"
#include "mobile/sdk_tools.h"

namespace velk::devices {
namespace {

// The simulator service starts on the first call, which takes a while.
constexpr std::chrono::seconds kXcrunListTime{60};

using base::trimmed;

Device iosDevice(const std::string& kind, std::string id, std::string name, std::string os) {
  // Taken before name is moved into the record, since a moved-from string no longer holds a
  // dependable value.
  std::string key = normKey(name);
  return Device{.Kind = kind,
                .Platform = "ios",
                .ID = std::move(id),
                .Name = std::move(name),
                .OSVersion = std::move(os),
                .ModelKey = std::move(key)};
}

// The cells of a table row: text separated by runs of two or more blanks.
std::vector<std::string> cells(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    // A cell ends at a blank only if another blank or the line's end follows, so "My Phone  abc"
    // gives "My Phone" and "abc".
    size_t start = i;
    while (i < line.size() && !(line[i] == ' ' && (i + 1 == line.size() || line[i + 1] == ' '))) ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::string simRuntimeVersion(std::string_view runtimeKey) {
  // Without a dot the whole key is used. A key ending in ".iOS-17-5" leaves "iOS-17-5", whose part
  // after the first dash, "17-5", becomes "17.5".
  std::string_view last =
      runtimeKey.substr(runtimeKey.rfind('.') == std::string_view::npos ? 0 : runtimeKey.rfind('.') + 1);
  size_t dash = last.find('-');
  if (dash == std::string_view::npos) return "";
  std::string version(last.substr(dash + 1));
  for (char& c : version) {
    if (c == '-') c = '.';
  }
  return version;
}

std::vector<Device> parseSimctlDevices(std::string_view json) {
  std::vector<Device> out;
  auto listed = mobile::DecodeIOSDeviceList(json);
  if (!listed) return out;
  for (const auto& [runtime, sims] : *listed) {
    // Runtimes of other systems, such as watchOS or tvOS, share the document and are passed over
    // here.
    if (base::toLower(runtime).find("ios") == std::string::npos) continue;
    for (const auto& sim : sims) {
      if (!sim.IsAvailable || base::trimSpace(sim.UDID).empty()) continue;
      out.push_back(iosDevice("simulator", trimmed(sim.UDID), trimmed(sim.Name), simRuntimeVersion(runtime)));
    }
  }
  return out;
}

std::vector<Device> parseXctraceDevices(std::string_view text) {
  // The first group is greedy and the last two admit no parentheses, so "Phone (2) (17.5) (X1)"
  // keeps "Phone (2)" as the name.
  static const std::regex line("^(.+) \\(([^()]+)\\) \\(([^()]+)\\)$");
  std::vector<Device> out;
  bool inDevices = false;
  for (const std::string& raw : base::split(text, '\n')) {
    std::string l = trimmed(raw);
    if (l.starts_with("==")) {
      // Any other "==" heading, such as the one for simulators, switches collecting off again.
      inDevices = l == "== Devices ==";
      continue;
    }
    std::smatch m;
    if (!inDevices || !std::regex_match(l, m, line)) continue;
    out.push_back(iosDevice("device", trimmed(m[3].str()), trimmed(m[1].str()), trimmed(m[2].str())));
  }
  return out;
}

std::vector<Device> parseDevicectlDevices(std::string_view text) {
  std::vector<Device> out;
  std::vector<std::string> header;
  for (const std::string& raw : base::split(text, '\n')) {
    std::string l(base::trimRightSpace(raw));
    if (header.empty()) {
      if (l.starts_with("Name ")) header = cells(l);
      continue;
    }
    if (l.empty() || l.starts_with("-")) continue;
    std::vector<std::string> row = cells(l);
    // Cells are matched to columns by position. An empty cell vanishes in cells() and would shift
    // the later ones, so a row of another length is dropped.
    if (row.size() != header.size()) continue;
    std::string name, id, state;
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == "Name") name = row[i];
      if (header[i] == "Identifier") id = row[i];
      if (header[i] == "State") state = row[i];
    }
    if (id.empty() || state.starts_with("unavailable")) continue;
    // The version is left empty because no column is read for it.
    out.push_back(iosDevice("device", id, name, ""));
  }
  return out;
}

std::vector<Device> listIOSSimulators(const output::Console& io) {
  auto out = mobile::AskTool("", "xcrun", {"simctl", "list", "devices", "available", "-j"}, io, kXcrunListTime);
  return out ? parseSimctlDevices(*out) : std::vector<Device>{};
}

std::vector<Device> listIOSPhysical(const output::Console& io) {
  // Only a missing answer leads to devicectl; an xctrace listing without devices is returned as an
  // empty result.
  if (auto out = mobile::AskTool("", "xcrun", {"xctrace", "list", "devices"}, io, kXcrunListTime))
    return parseXctraceDevices(*out);
  auto out = mobile::AskTool("", "xcrun", {"devicectl", "list", "devices"}, io, kXcrunListTime);
  return out ? parseDevicectlDevices(*out) : std::vector<Device>{};
}

std::vector<Device> listIOS(const output::Console& io) {
  std::vector<Device> out = listIOSPhysical(io);
  for (Device& d : listIOSSimulators(io)) out.push_back(std::move(d));
  return out;
}

}  // namespace velk::devices
