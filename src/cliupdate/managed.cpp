/*
 * Decides whether the program's file belongs to a package manager and, if so, which command
 * upgrades it. The path is first matched by its components against known install layouts; only
 * when that finds nothing, on systems other than Windows and macOS, are dpkg's file lists read.
 * Layout matching needs symbolic links resolved beforehand, which runningProgram does. The lookups
 * only read, and a failure to read dpkg's data counts as no owner, not as an error.
 */
#include "cliupdate/managed.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cliupdate/internal.h"
#include "platform/env.h"
#include "platform/platform.h"

namespace velk::cliupdate {
namespace {

// The parts of a path; on Windows both separators count and, with lower,
// letter case does not.
std::vector<std::string> components(std::string_view path, bool windows, bool lower) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '/' || (windows && c == '\\')) {
      // Empty parts are dropped, so a leading or doubled separator does not shift the positions
      // that managerFromLayout counts.
      if (!part.empty()) out.push_back(std::move(part));
      part.clear();
    } else {
      part += lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  if (!part.empty()) out.push_back(std::move(part));
  return out;
}

// dpkg's database lists each package's files in info/<package>.list, one
// path per line; velk's own package is looked at first. No child is started:
// the background notice asks this too.
std::optional<PackageManager> dpkgOwner(const std::string& path) {
  // The search below is by whole lines, so a path containing a newline could match two
  // neighbouring entries.
  if (path.find('\n') != std::string::npos) return std::nullopt;
  std::string admin = platform::GetEnvOr("DPKG_ADMINDIR");
  if (admin.empty()) admin = "/var/lib/dpkg";
  std::string info = base::joinPath({admin, "info"});
  std::vector<std::string> lists;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base::fsPath(info), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = base::fromFsPath(it->path().filename());
    if (!name.ends_with(".list")) continue;
    // The list may carry an architecture, as in velk:amd64.list; the package name then keeps it,
    // as velk:amd64.
    bool ours = name == "velk.list" || name.starts_with("velk:");
    lists.insert(ours ? lists.begin() : lists.end(), name);
  }
  // The newlines on both sides force a whole-line match: /usr/bin/velk is not found in
  // /usr/bin/velk-extra. The content gets one in front for its first line.
  std::string line = "\n" + path + "\n";
  for (const auto& name : lists) {
    auto content = base::readFile(base::joinPath({info, name}));
    if (!content || ("\n" + *content).find(line) == std::string::npos) continue;
    std::string package = name.substr(0, name.size() - std::string_view(".list").size());
    return PackageManager{"apt", fmt::format("sudo apt-get install --only-upgrade {}", package)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PackageManager> managerFromLayout(std::string_view path, bool windows) {
  if (!windows) {
    auto parts = components(path, false, false);
    for (size_t i = 0; i + 2 < parts.size(); ++i)
      if (parts[i] == "Cellar" && parts[i + 1] == "velk") return PackageManager{"Homebrew", "brew upgrade velk"};
    return std::nullopt;
  }
  auto parts = components(path, true, true);
  size_t n = parts.size();
  // <root>\apps\velk\<version or current>\velk.exe
  if (n >= 4 && parts[n - 4] == "apps" && parts[n - 3] == "velk") return PackageManager{"Scoop", "scoop update velk"};
  // ...\WinGet\Packages\<identifier>_<source>\velk.exe; the identifier keeps
  // its letter case.
  if (n >= 4 && parts[n - 4] == "winget" && parts[n - 3] == "packages") {
    // Split again with the case kept; the separators are the same, so n - 2 is still the folder.
    // Some.Id_source gives Some.Id, and a folder without an underscore is taken whole.
    std::string folder = components(path, true, false)[n - 2];
    std::string id = folder.substr(0, folder.find('_'));
    if (!id.empty()) return PackageManager{"winget", fmt::format("winget upgrade --id {}", id)};
  }
  return std::nullopt;
}

std::optional<PackageManager> packageManagerOf(const std::string& path) {
  if (auto m = managerFromLayout(path, platform::IsWindows())) return m;
  if (!platform::IsWindows() && !platform::IsMacOS()) return dpkgOwner(path);
  return std::nullopt;
}

base::Result<std::string> runningProgram() {
  auto exe = detail::executablePath();
  if (!exe) return base::fail(base::wrap(exe.error(), "resolve executable"));
  std::error_code ec;
  auto resolved = std::filesystem::canonical(base::fsPath(*exe), ec);
  if (ec) return base::fail("resolve executable symlink: {}", ec.message());
  return base::fromFsPath(resolved);
}

std::string managedRefusal(const PackageManager& m) {
  // The command can contain a package or folder name taken from disk, so control characters are
  // escaped before it is shown.
  return fmt::format("This velk was installed with {}, which keeps it up to date: run {}", m.name,
                     base::escapeControls(m.command));
}

}  // namespace velk::cliupdate
