/*
 * Locates the Android SDK folder from the environment or the usual install folders, and picks the
 * reachable devices out of adb's listing. The two-line overload of AndroidSDKHome supplies the
 * real environment and file checks to the one that searches.
 */
#include "mobile/android_sdk.h"

#include <array>
#include <unordered_set>

#include "base/file.h"
#include "base/strings.h"
#include "platform/env.h"

namespace velk::mobile {

std::string AndroidSDKHome(SDKSearch search, const EnvLookup& getenv, const PathExists& exists) {
  bool emulators = search == SDKSearch::forEmulators;
  auto value = [&](const char* name) { return emulators ? base::trimmed(getenv(name)) : getenv(name); };
  // A variable that is set wins without a check that its folder exists; only the two fallback
  // folders are tested.
  if (std::string v = value("ANDROID_HOME"); !v.empty()) return v;
  if (std::string v = value("ANDROID_SDK_ROOT"); !v.empty()) return v;
  std::string home = value("HOME");
  const char* linuxDir = "/Android/Sdk";
  const char* macosDir = "/Library/Android/sdk";
  for (const char* suffix : emulators ? std::array{linuxDir, macosDir} : std::array{macosDir, linuxDir}) {
    if (exists(home + suffix)) return home + suffix;
  }
  return "";
}

std::string AndroidSDKHome(SDKSearch search) {
  return AndroidSDKHome(
      search, [](const std::string& name) { return platform::GetEnvOr(name); }, base::fileExists);
}

std::vector<std::string> UsableADBSerials(std::string_view output) {
  std::vector<std::string> serials;
  for (const std::string& line : base::split(output, '\n')) {
    // The heading "List of devices attached" has "of" as its second field, so it drops out here
    // without a special case.
    auto f = base::fields(line);
    if (f.size() >= 2 && f[1] == "device") serials.emplace_back(f[0]);
  }
  return uniqueSerials(std::move(serials));
}

std::vector<std::string> uniqueSerials(std::vector<std::string> serials) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (std::string& s : serials) {
    if (seen.insert(s).second) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace velk::mobile
