/*
 * Finds where nvm for Windows lives, reading files, directories and variables through the WinEnv
 * it is given. The home is looked up first; its settings.txt then supplies the link directory, and
 * its subdirectories the installed versions. Paths taken from the environment or the settings pass
 * through sanitizeNvmPath, so a relative one counts as not set and the next source is tried.
 */
#include "tools/nvm_paths.h"

#include <algorithm>

#include "base/path.h"
#include "base/strings.h"

namespace velk::tools {
namespace {

std::string settingOf(const WinEnv& env, const std::string& home, const std::string& key) {
  auto settings = readNvmSettings(env, home);
  auto it = settings.find(key);
  return it == settings.end() ? "" : sanitizeNvmPath(it->second);
}

}  // namespace

std::string sanitizeNvmPath(std::string_view path) {
  std::string_view trimmed = base::trimSpace(path);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "";
  std::string cleaned = base::cleanPath(trimmed, kWin);
  if (cleaned == "." || cleaned == "..") return "";
  bool network = cleaned.starts_with("\\\\");
  // The separator after the colon is required: C:\nvm passes, while C:nvm, which depends on the
  // drive's current directory, gives the empty string.
  bool drive = cleaned.size() >= 3 && cleaned[1] == ':' && (cleaned[2] == '\\' || cleaned[2] == '/');
  return network || drive ? cleaned : "";
}

std::map<std::string, std::string> parseNvmSettings(std::string_view text) {
  std::map<std::string, std::string> out;
  for (const auto& raw : base::splitLines(text)) {
    std::string_view line = base::trimSpace(raw);
    // Only the first colon splits the line, so "root: C:\nvm" gives the key root and the value
    // C:\nvm with its drive colon intact.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string key = base::toLower(base::trimSpace(line.substr(0, colon)));
    std::string_view value = base::trimSpace(line.substr(colon + 1));
    if (key.empty() || value.empty()) continue;
    out[key] = std::string(value);
  }
  return out;
}

std::map<std::string, std::string> readNvmSettings(const WinEnv& env, const std::string& home) {
  if (home.empty()) return {};
  auto text = env.readFile(base::joinPath({home, "settings.txt"}, kWin));
  if (!text) return {};
  return parseNvmSettings(*text);
}

std::vector<std::string> nvmVersionDirectoryNames(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  std::string_view v = base::trimSpace(version);
  if (v.empty()) return {};
  return {"v" + std::string(v), std::string(v)};
}

std::string windowsNvmHome(const WinEnv& env) {
  std::string fromEnv = sanitizeNvmPath(envValue(env, "NVM_HOME"));
  if (dirExists(env, fromEnv)) return fromEnv;
  const std::string r = windowsAppData(env);
  const std::string l = windowsLocalAppData(env);
  const std::string p = windowsProgramFiles(env);
  // The first base holding an nvm directory decides, and later ones are not looked at. Its
  // settings may move the home elsewhere through root, which counts only if that directory exists.
  for (const std::string& base : {r, l, p}) {
    // An empty base would make "nvm" relative to wherever the program runs.
    if (base.empty()) continue;
    std::string candidate = base::joinPath({base, "nvm"}, kWin);
    if (!dirExists(env, candidate)) continue;
    std::string root = settingOf(env, candidate, "root");
    return dirExists(env, root) ? root : candidate;
  }
  return "";
}

std::string windowsNvmSymlink(const WinEnv& env) { return nvmSymlinkForHome(env, windowsNvmHome(env)); }

std::string nvmSymlinkForHome(const WinEnv& env, const std::string& home) {
  if (!home.empty()) {
    std::string fromSettings = settingOf(env, home, "path");
    if (!fromSettings.empty()) return fromSettings;
  }
  std::string fromEnv = sanitizeNvmPath(envValue(env, "NVM_SYMLINK"));
  if (!fromEnv.empty()) return fromEnv;
  return base::joinPath({windowsProgramFiles(env), "nodejs"}, kWin);
}

std::vector<std::string> nvmInstalledVersionDirectories(const WinEnv& env) {
  std::string home = windowsNvmHome(env);
  if (home.empty()) return {};
  auto names = env.listDir(home);
  if (!names) return {};
  // The order is that of strings, not of versions: v10.0.0 comes before v9.0.0.
  std::sort(names->begin(), names->end());
  std::vector<std::string> out;
  for (const auto& name : *names) {
    // Requiring a leading v, in either case, and a dot keeps v20.11.0 and passes over nvm's other
    // entries such as settings.txt.
    if (!base::toLower(name).starts_with('v') || name.find('.') == std::string::npos) continue;
    std::string dir = base::joinPath({home, name}, kWin);
    if (dirExists(env, dir)) out.push_back(std::move(dir));
  }
  return out;
}

}  // namespace velk::tools
