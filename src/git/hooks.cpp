/*
 * Installs the pre-commit hook script, points a repository's core.hooksPath at its directory and
 * tells which existing hooks that change switches off. HooksReplacedBy has to be asked before
 * ConfigureRepoHooksPath: afterwards git names the new directory and nothing looks replaced. Its
 * result goes to ReplacedHooksWarning, which turns it into text. The overloads without a directory
 * look up the platform one and forward to the others.
 */
#include "git/hooks.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "gitrun/gitrun.h"
#include "platform/dirs.h"

namespace velk::git {

using gitrun::Run;
using gitrun::RunList;
using gitrun::SplitNul;
namespace {

// The hooks git runs by name (githooks(5)); anything else in the directory
// (samples, helpers) is never run by git itself.
constexpr std::array<std::string_view, 28> kHookNames = {
    "applypatch-msg",
    "commit-msg",
    "fsmonitor-watchman",
    "p4-changelist",
    "p4-post-changelist",
    "p4-pre-submit",
    "p4-prepare-changelist",
    "post-applypatch",
    "post-checkout",
    "post-commit",
    "post-index-change",
    "post-merge",
    "post-receive",
    "post-rewrite",
    "post-update",
    "pre-applypatch",
    "pre-auto-gc",
    "pre-commit",
    "pre-merge-commit",
    "pre-push",
    "pre-rebase",
    "pre-receive",
    "prepare-commit-msg",
    "proc-receive",
    "push-to-checkout",
    "reference-transaction",
    "sendemail-validate",
    "update",
};

// On POSIX any one of the three execute bits is enough; on Windows being a regular file is. Both
// queries follow symbolic links, so a link to an executable script counts. A query that fails
// makes the entry count as not run.
bool runsAsHook(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return false;
#ifdef _WIN32
  return true;
#else
  using std::filesystem::perms;
  auto p = entry.status(ec).permissions();
  return !ec && (p & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
#endif
}

// Resolves links and dot segments before comparing, so two spellings of one directory match. The
// weak form accepts a path whose last parts don't exist, which matters before the hooks directory
// has been created. If either path can't be resolved, the two are compared as written.
bool sameDirectory(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  auto ca = std::filesystem::weakly_canonical(a, ec);
  if (ec) return a == b;
  auto cb = std::filesystem::weakly_canonical(b, ec);
  if (ec) return a == b;
  return ca == cb;
}

}  // namespace

std::string GitHooksDirIn(const std::string& home) { return base::joinPath({home, ".config", "halcyra", "git-hooks"}); }

base::Result<std::string> PlatformGitHooksDir() {
  auto home = platform::UserHomeDir();
  if (!home) return base::fail(home.error());
  return GitHooksDirIn(*home);
}

base::Result<void> InstallPreCommitHook(const std::string& hooksDir) {
  std::error_code ec;
  // An existing directory is no error here, so installing again goes on to rewrite the hook.
  std::filesystem::create_directories(base::fsPath(hooksDir), ec);
  if (ec) return base::fail(base::wrap(base::errorCodeError(ec), "create hooks directory"));
  // Written through a new file, so a hook left without its execute bit by
  // anything else is executable again afterwards.
  if (auto r = base::writeFileAtomic(base::joinPath({hooksDir, "pre-commit"}), kPreCommitHook, 0755); !r)
    return base::fail(base::wrap(r.error(), "write pre-commit hook"));
  return base::ok();
}

base::Result<void> InstallPreCommitHook() {
  auto dir = PlatformGitHooksDir();
  if (!dir) return base::fail(dir.error());
  return InstallPreCommitHook(*dir);
}

base::Result<void> ConfigureRepoHooksPath(const std::string& root, const std::string& hooksDir) {
  // The hook is written before the setting changes: if the write fails, the repository keeps the
  // hooks it had. If the setting then fails, the written hook stays in the directory.
  if (auto r = InstallPreCommitHook(hooksDir); !r) return r;
  if (auto r = Run(root, {"config", "core.hooksPath", hooksDir}); !r)
    return base::fail(base::wrap(r.error(), "set core.hooksPath"));
  return base::ok();
}

base::Result<void> ConfigureRepoHooksPath(const std::string& root) {
  auto dir = PlatformGitHooksDir();
  if (!dir) return base::fail(dir.error());
  return ConfigureRepoHooksPath(root, *dir);
}

base::Result<ReplacedHooks> HooksReplacedBy(const std::string& root) {
  auto dir = PlatformGitHooksDir();
  if (!dir) return base::fail(dir.error());
  return HooksReplacedBy(root, *dir);
}

base::Result<ReplacedHooks> HooksReplacedBy(const std::string& root, const std::string& hooksDir) {
  ReplacedHooks replaced;
  // Unset is git's exit status 1 with nothing printed.
  if (auto value = Run(root, {"config", "--get", "core.hooksPath"}); value) replaced.configuredValue = *value;
  // Git takes core.hooksPath into account in this answer, so it covers both the default directory
  // and a configured one.
  auto dir = Run(root, {"rev-parse", "--git-path", "hooks"});
  if (!dir) return base::fail(base::wrap(dir.error(), "find the hooks directory"));
  std::filesystem::path path = base::fsPath(*dir);
  // Git may answer relative to the directory it ran in, not to this process's: with root /r,
  // ".git/hooks" becomes /r/.git/hooks.
  if (path.is_relative()) path = base::fsPath(root) / path;
  // Leaves dir empty, which ReplacedHooksWarning takes as nothing replaced, even though
  // configuredValue may already be filled.
  if (sameDirectory(path, base::fsPath(hooksDir))) return replaced;
  replaced.dir = *dir;
  std::error_code ec;
  // A directory that is missing or can't be opened gives an empty range, so the result has no
  // names but still has its dir.
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    std::string name = base::fromFsPath(entry.path().filename());
    if (std::find(kHookNames.begin(), kHookNames.end(), name) != kHookNames.end() && runsAsHook(entry))
      replaced.names.push_back(std::move(name));
  }
  // Directory iteration has no defined order; sorting keeps the warning's text stable.
  std::sort(replaced.names.begin(), replaced.names.end());
  return replaced;
}

// A value that was set is reported even when no hook is lost, since the installation overwrites
// it. With "tools/hooks" set and two hooks there, the text ends in "stop running: commit-msg,
// pre-push". With nothing set and no names, there is no warning.
std::optional<std::string> ReplacedHooksWarning(const ReplacedHooks& replaced, const std::string& platformDir) {
  if (replaced.dir.empty()) return std::nullopt;
  std::string names = base::join(replaced.names, ", ");
  if (!replaced.configuredValue.empty()) {
    if (names.empty())
      return fmt::format("core.hooksPath pointed at {} (no hooks there); it now points at {}", replaced.configuredValue,
                         platformDir);
    return fmt::format("core.hooksPath pointed at {}; these hooks stop running: {}", replaced.configuredValue, names);
  }
  if (names.empty()) return std::nullopt;
  return fmt::format("core.hooksPath now points at {}; these hooks in {} stop running: {}", platformDir, replaced.dir,
                     names);
}

}  // namespace velk::git
