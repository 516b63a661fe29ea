/*
 * Finds developer tools on Windows using only the answers a WinEnv gives about variables,
 * directories and files. Base directories come from variables with fallbacks; from them are built
 * a list of PATH prefixes and, for each known tool, a list of full candidate paths. Resolving a
 * name first rewrites PATH through the WinEnv, then searches that PATH, and only then probes the
 * candidates on disk. A lookup therefore changes the environment even when it fails, and each
 * later lookup starts from the PATH the earlier ones left.
 */
#include "tools/windows_discovery.h"

#include <initializer_list>
#include <set>
#include <string_view>

#include "base/path.h"
#include "base/strings.h"
#include "tools/nvm_paths.h"
#include "tools/windows_nvm.h"

namespace velk::tools {
namespace {

std::string winJoin(std::initializer_list<std::string_view> parts) { return base::joinPath(parts, kWin); }

// A path under a base that may be empty. An empty base gives nothing rather
// than a relative path, which would be looked up in whatever directory the
// program runs in (a repository checkout could plant tools there).
void addUnder(std::vector<std::string>& out, const std::string& base, std::initializer_list<std::string_view> rest) {
  if (base.empty()) return;
  std::string path = base;
  // The join returns a new string before path is assigned, so the view of path passed in stays
  // valid. C:\X with {"nvm", "nvm.exe"} grows to C:\X\nvm, then to C:\X\nvm\nvm.exe.
  for (auto part : rest) path = winJoin({path, part});
  out.push_back(std::move(path));
}

// An unset homeDir callback counts as an unknown home. The empty result passes up through the
// AppData functions to addUnder, which then drops the entry.
std::string homeSub(const WinEnv& env, std::string_view a, std::string_view b) {
  auto home = env.homeDir ? env.homeDir() : std::nullopt;
  if (!home || home->empty()) return "";
  return winJoin({*home, a, b});
}

}  // namespace

std::string envValue(const WinEnv& env, const std::string& name) { return env.getenv(name).value_or(""); }

std::string windowsProgramFiles(const WinEnv& env) {
  std::string v = envValue(env, "ProgramFiles");
  // A variable set to an empty string takes the default too, because envValue makes unset and
  // empty look the same.
  return v.empty() ? "C:\\Program Files" : v;
}

std::string windowsProgramFilesX86(const WinEnv& env) {
  std::string v = envValue(env, "ProgramFiles(x86)");
  return v.empty() ? "C:\\Program Files (x86)" : v;
}

std::string windowsLocalAppData(const WinEnv& env) {
  std::string v = envValue(env, "LOCALAPPDATA");
  return v.empty() ? homeSub(env, "AppData", "Local") : v;
}

std::string windowsAppData(const WinEnv& env) {
  std::string v = envValue(env, "APPDATA");
  return v.empty() ? homeSub(env, "AppData", "Roaming") : v;
}

bool dirExists(const WinEnv& env, const std::string& path) { return !path.empty() && env.isDir(path); }

bool fileExists(const WinEnv& env, const std::string& path) { return !path.empty() && env.isFile(path); }

std::vector<std::string> uniqueStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  // The transparent comparator lets the set be searched with a string_view, without building a
  // string for each lookup.
  std::set<std::string, std::less<>> seen;
  for (const auto& v : values) {
    std::string_view t = base::trimSpace(v);
    // Entries are compared after trimming and by exact case: {" a ", "", "a", "A"} gives {"a",
    // "A"}.
    if (t.empty() || seen.contains(t)) continue;
    seen.emplace(t);
    out.emplace_back(t);
  }
  return out;
}

std::vector<std::string> windowsPathPrefixes(const WinEnv& env) {
  const std::string p = windowsProgramFiles(env);
  const std::string x = windowsProgramFilesX86(env);
  const std::string l = windowsLocalAppData(env);
  const std::string r = windowsAppData(env);
  // The Program Files bases have defaults and are never empty, so they are joined directly. The
  // AppData bases may be empty and go through addUnder.
  std::vector<std::string> list = {
      winJoin({p, "Dart", "dart-sdk", "bin"}),
      winJoin({p, "nodejs"}),
      winJoin({p, "nvm"}),
      winJoin({x, "nodejs"}),
      winJoin({p, "Git", "cmd"}),
      winJoin({p, "Git", "bin"}),
      winJoin({p, "Git", "usr", "bin"}),
      winJoin({p, "CMake", "bin"}),
      winJoin({p, "nuget"}),
      winJoin({p, "Docker", "Docker", "resources", "bin"}),
  };
  addUnder(list, l, {"velk-cli"});
  addUnder(list, l, {"hvm"});
  addUnder(list, l, {"Microsoft", "WinGet", "Links"});
  addUnder(list, l, {"Pub", "Cache", "bin"});
  addUnder(list, l, {"nvm"});
  addUnder(list, r, {"npm"});
  addUnder(list, r, {"nvm"});
  std::string home = windowsNvmHome(env);
  if (!home.empty()) list.push_back(home);
  // The uniqueStrings call below drops this entry if it is blank or repeats an earlier one, as it
  // does for an nvm home already listed under AppData.
  list.push_back(windowsNvmSymlink(env));
  return uniqueStrings(list);
}

void refreshWindowsPath(const WinEnv& env) {
  std::string old = envValue(env, "PATH");
  // The prefixes are worked out before ensureWindowsNvmConfigured writes NVM_HOME and NVM_SYMLINK,
  // so this PATH does not reflect those writes.
  env.setenv("PATH", base::join(windowsPathPrefixes(env), ";") + ";" + old);
  ensureWindowsNvmConfigured(env);
}

void prependWindowsPath(const WinEnv& env, const std::string& dir) {
  std::string d(base::trimSpace(dir));
  if (d.empty()) return;
  std::string old = envValue(env, "PATH");
  // The semicolon takes part in the comparison, so C:\a is not mistaken for the first entry of a
  // PATH that starts with C:\ab;. Letter case is ignored, as Windows paths require.
  std::string head = d + ";";
  if (old.size() >= head.size() && base::equalFold(std::string_view(old).substr(0, head.size()), head)) return;
  env.setenv("PATH", head + old);
}

// Gives paths without checking that they exist; the caller probes them. A name with no branch here
// gives an empty list.
std::vector<std::string> windowsKnownExecutableCandidates(const WinEnv& env, const std::string& name) {
  const std::string p = windowsProgramFiles(env);
  const std::string l = windowsLocalAppData(env);
  const std::string r = windowsAppData(env);
  std::vector<std::string> out;
  if (name == "velk") {
    addUnder(out, l, {"velk-cli", "velk.exe"});
  } else if (name == "fvm") {
    addUnder(out, l, {"Pub", "Cache", "bin", "fvm.bat"});
    addUnder(out, l, {"Pub", "Cache", "bin", "fvm.cmd"});
    addUnder(out, l, {"Pub", "Cache", "bin", "fvm"});
  } else if (name == "hvm") {
    addUnder(out, l, {"hvm", "hvm.exe"});
  } else if (name == "npm") {
    // The directory nvm links to comes first, so its version wins over a separate install in
    // Program Files and over the single version directories tried last.
    addUnder(out, sanitizeNvmPath(envValue(env, "NVM_SYMLINK")), {"npm.cmd"});
    addUnder(out, p, {"nodejs", "npm.cmd"});
    addUnder(out, r, {"npm", "npm.cmd"});
    for (const auto& dir : nvmInstalledVersionDirectories(env)) addUnder(out, dir, {"npm.cmd"});
  } else if (name == "nvm") {
    addUnder(out, std::string(base::trimSpace(envValue(env, "NVM_HOME"))), {"nvm.exe"});
    addUnder(out, l, {"nvm", "nvm.exe"});
    addUnder(out, r, {"nvm", "nvm.exe"});
    addUnder(out, p, {"nvm", "nvm.exe"});
  } else if (name == "node") {
    addUnder(out, sanitizeNvmPath(envValue(env, "NVM_SYMLINK")), {"node.exe"});
    addUnder(out, p, {"nodejs", "node.exe"});
    addUnder(out, windowsProgramFilesX86(env), {"nodejs", "node.exe"});
    addUnder(out, l, {"nvm", "nodejs", "node.exe"});
    for (const auto& dir : nvmInstalledVersionDirectories(env)) addUnder(out, dir, {"node.exe"});
  }
  return out;
}

base::Result<std::string> resolveWindowsExecutable(const WinEnv& env, const std::string& name) {
  // This must come before the lookPath calls, which search the PATH as it stands at that moment.
  refreshWindowsPath(env);
  // Without this check an empty name would go on to be searched as ".cmd", ".bat" and ".exe".
  if (name.empty()) return std::unexpected(base::Error{"not found: ", base::ErrorKind::not_found});
  if (auto found = env.lookPath(name)) return *found;
  for (const char* ext : {".cmd", ".bat", ".exe"}) {
    if (auto found = env.lookPath(name + ext)) return *found;
  }
  for (const auto& candidate : windowsKnownExecutableCandidates(env, name)) {
    if (fileExists(env, candidate)) return candidate;
  }
  return std::unexpected(base::Error{"not found: " + name, base::ErrorKind::not_found});
}

}  // namespace velk::tools
