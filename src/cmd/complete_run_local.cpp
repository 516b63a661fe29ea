/*
 * Offers TAB completions for run-local: first the targets the repository accepts, then the devices
 * of the chosen target. Each request finds the repository from the host's working directory and
 * loads its configuration anew. Anything that cannot be determined yields an empty list rather
 * than a message.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "cmd/complete.h"
#include "config/run_local.h"
#include "devices/quick.h"
#include "mobile/targets.h"
#include "repo/repo.h"
#include "runlocal/args.h"

namespace velk::cmd {
namespace {

// adb, the emulator program and xcrun together get this long per TAB press.
constexpr std::chrono::milliseconds kDeviceQueryBudget{1000};

std::string_view targetDescription(std::string_view target) {
  if (target == "chrome") return "Web build in Chrome";
  if (target == "ios-simulator") return "iOS simulator (macOS)";
  if (target == "android-emulator") return "Android emulator";
  if (target == "ios-device") return "Connected iPhone or iPad (macOS)";
  if (target == "android-device") return "Connected Android device";
  if (target == "macos") return "macOS desktop app";
  if (target == "windows") return "Windows desktop app";
  if (target == "linux") return "Linux desktop app";
  return "";
}

// Gives the configuration only inside a repository that is not the GitOps one and whose category
// is "apps". A missing directory, an unreadable configuration or another category all end as
// nullopt.
std::optional<config::RunLocal> appConfigHere(const host::Host& host) {
  auto here = host.workingDir();
  if (!here) return std::nullopt;
  std::string root = repositoryRootAround(*here);
  if (root.empty() || repo::IsGitopsRoot(root)) return std::nullopt;
  auto cfg = config::LoadRunLocal(root);
  if (!cfg || cfg->Category != "apps") return std::nullopt;
  return std::move(*cfg);
}

// A simulator is offered as the "os|model" preset run-local takes, which
// finds it again by its runtime and name.
cli::Candidate deviceCandidate(const devices::Device& d) {
  if (d.Kind == "simulator") {
    // Runtime "17.5" and name "iPhone 15" make the word "17.5|iPhone 15"; without a runtime the
    // name stands alone.
    std::string word = d.OSVersion.empty() ? d.Name : d.OSVersion + "|" + d.Name;
    return {word, fmt::format("iOS {} simulator", d.OSVersion)};
  }
  if (d.Kind == "emulator") return {d.ID, "Running emulator"};
  if (d.Kind == "avd") return {d.ID, "Emulator image (AVD)"};
  if (d.Platform == "ios")
    return {d.ID, d.OSVersion.empty() ? d.Name : fmt::format("{} (iOS {})", d.Name, d.OSVersion)};
  return {d.ID, "Android device"};
}

std::vector<cli::Candidate> deviceCandidates(const std::string& target) {
  std::vector<cli::Candidate> out;
  for (const devices::Device& d : devices::QuickDevicesForTarget(target, kDeviceQueryBudget)) {
    cli::Candidate c = deviceCandidate(d);
    if (c.word.empty()) continue;
    // Two simulators with the same runtime and name produce the same word, so only the first is
    // offered.
    bool seen = std::any_of(out.begin(), out.end(), [&](const cli::Candidate& o) { return o.word == c.word; });
    if (!seen) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::string repositoryRootAround(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::path p(dir); !p.empty(); p = p.parent_path()) {
    // Existence is enough, because .git is a plain file in linked worktrees and submodules. An
    // error counts as not found and the walk goes on upwards.
    if (std::filesystem::exists(p / ".git", ec)) return p.string();
    // The filesystem root is its own parent, so without this stop the loop would never end there.
    if (p == p.parent_path()) break;
  }
  return "";
}

namespace {

std::vector<cli::Candidate> completeRunLocal(const host::Host& host, const std::vector<std::string>& args) {
  // Target and device are the only two arguments completed, so nothing is offered once both are
  // given.
  if (args.size() > 1) return {};
  auto cfg = appConfigHere(host);
  if (!cfg) return {};
  std::vector<std::string> accepted = runlocal::AcceptedRunTargets(*cfg);
  std::vector<cli::Candidate> out;
  if (args.empty()) {
    for (const std::string& t : accepted) out.push_back({t, std::string(targetDescription(t))});
    return out;
  }
  // The typed target is normalized first so that it can be matched against the accepted names.
  std::string target = mobile::NormalizeTarget(std::string(base::trimSpace(args[0])));
  if (!runlocal::TakesDeviceArgument(target)) return {};
  // Checked before the device query, so a target this repository does not accept costs no wait for
  // outside programs.
  if (std::find(accepted.begin(), accepted.end(), target) == accepted.end()) return {};
  return deviceCandidates(target);
}

}  // namespace

cli::ArgCompleter runLocalCompleter(const host::Host& host) {
  // The partial word is not used here: the full list is returned whatever has been typed. host is
  // held by reference and must outlive the completer.
  return [&host](cli::Command&, const std::vector<std::string>& args, std::string_view) {
    return completeRunLocal(host, args);
  };
}

std::vector<cli::Candidate> completePlatform(std::string_view) {
  return {{"android", "Android devices, emulators and AVDs"}, {"ios", "iOS devices and simulators (macOS)"}};
}

}  // namespace velk::cmd
