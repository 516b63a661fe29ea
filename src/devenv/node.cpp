/*
 * Prepares a Node and Expo project for a run: decides from file times whether npm install is due,
 * loads env files and checks that Chrome is present. NPMInstall follows the verdict of
 * NPMInstallNeeded unless forced. ApplyExpoEnvFiles resolves each path for applyExpoEnvFile, which
 * sets what parseExpoEnvLine makes of the lines. The variables land in this process's environment,
 * so load them before starting a child that should inherit them.
 */
#include "devenv/node.h"

#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "output/console.h"
#include "platform/env.h"
#include "tools/tools.h"

namespace velk::devenv {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxNodeVersionLine = 64 * 1024;
constexpr std::string_view kExpoPrefix = "EXPO_PUBLIC_";
// npm's record of what it installed, written as the last step of an install
// that succeeded (npm 7 and later).
constexpr const char* kFinishedInstallMark = ".package-lock.json";

std::optional<fs::file_time_type> modTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(base::fsPath(path), ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

std::string filepathJoin(const std::string& dir, const std::string& name) {
  std::string_view d = dir;
  while (!d.empty() && d.back() == '/') d.remove_suffix(1);
  return std::string(d) + "/" + name;
}

bool NPMInstallNeeded(const std::string& dir) {
  std::string modules = dir + "/node_modules";
  std::error_code ec;
  auto st = fs::status(base::fsPath(modules), ec);
  if (st.type() == fs::file_type::not_found) return true;
  auto modulesTime = modTime(modules);
  // A node_modules that exists but cannot be dated gives no proof of being stale, so no install is
  // asked for.
  if (!modulesTime) return false;
  auto finishedTime = modTime(filepathJoin(modules, kFinishedInstallMark));
  if (!finishedTime) return true;
  for (const char* manifest : {"package.json", "package-lock.json"}) {
    auto t = modTime(filepathJoin(dir, manifest));
    // One newer comparison is enough: package.json from 10:05 against node_modules from 10:06 and
    // a mark from 10:04 gives true. Equal times count as up to date, and an absent manifest is
    // passed over.
    if (t && (*t > *modulesTime || *t > *finishedTime)) return true;
  }
  return false;
}

base::Result<void> NPMInstall(const std::string& dir, bool force, const output::Console& io) {
  if (force || NPMInstallNeeded(dir)) {
    io.info("Installing dependencies...");
    return tools::ExecTool(dir, "npm", {"install", "--no-fund", "--no-audit"});
  }
  io.info("Dependencies already up to date, skipping npm install");
  return base::ok();
}

std::optional<std::pair<std::string, std::string>> parseExpoEnvLine(std::string_view line) {
  line = base::trimSpace(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Only the first = splits, so API=a=b sets EXPO_PUBLIC_API to a=b.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key(base::trimSpace(line.substr(0, eq)));
  std::string value(base::trimSpace(line.substr(eq + 1)));
  if (key.empty()) return std::nullopt;
  if (!key.starts_with(kExpoPrefix)) key = std::string(kExpoPrefix) + key;
  return std::pair{std::move(key), std::move(value)};
}

base::Result<void> applyExpoEnvFile(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) {
    // A listed file that does not exist is skipped without an error; other read failures stop the
    // loading.
    if (text.error().kind == base::ErrorKind::not_found) return base::ok();
    return std::unexpected(base::wrap(text.error(), "open {}", path));
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Without the npos case, nl + 1 would wrap to 0 and the last line would be read again forever.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // Variables from earlier lines are already set by then and stay set.
    if (line.size() > kMaxNodeVersionLine) return base::fail("read {}: a line is longer than 64 KiB", path);
    if (auto kv = parseExpoEnvLine(line)) platform::SetEnv(kv->first, kv->second);
  }
  return base::ok();
}

base::Result<void> ApplyExpoEnvFiles(const std::string& root, const std::vector<std::string>& files) {
  for (const auto& file : files) {
    std::string path = base::isAbsolutePath(file) ? file : base::joinPath({root, file});
    if (auto r = applyExpoEnvFile(path); !r) return r;
  }
  return base::ok();
}

base::Result<void> EnsureChrome(const output::Console& io) {
  if (ChromeInstalled()) return base::ok();
  io.error("Google Chrome is not installed.");
  io.info("Open the Halcyra app and install Google Chrome from the developer tools list.");
  return base::fail("google chrome is not installed");
}

}  // namespace velk::devenv
