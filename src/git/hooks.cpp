#include "git/hooks.h"

#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/path.h"
#include "git/exec.h"
#include "platform/dirs.h"

namespace velk::git {

base::Result<std::string> PlatformGitHooksDir() {
  auto home = platform::UserHomeDir();
  if (!home) return base::fail(home.error());
  return base::joinPath({*home, ".config", "halcyra", "git-hooks"});
}

base::Result<void> InstallPreCommitHook() {
  auto dir = PlatformGitHooksDir();
  if (!dir) return base::fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(base::fsPath(*dir), ec);
  if (ec) return base::fail("create hooks directory: {}", ec.message());
  // Written through a new file, so a hook left without its execute bit by
  // anything else is executable again afterwards.
  if (auto r = base::writeFileAtomic(base::joinPath({*dir, "pre-commit"}), kPreCommitHook, 0755); !r)
    return base::fail(base::wrap(r.error(), "write pre-commit hook"));
  return base::ok();
}

base::Result<void> ConfigureRepoHooksPath(const std::string& root) {
  auto dir = PlatformGitHooksDir();
  if (!dir) return base::fail(dir.error());
  if (auto r = InstallPreCommitHook(); !r) return r;
  if (auto r = run(root, {"config", "core.hooksPath", *dir}); !r)
    return base::fail(base::wrap(r.error(), "set core.hooksPath"));
  return base::ok();
}

}  // namespace velk::git
