/*
 * Implements Host on top of the running process. Folders and terminal facts are kept after their
 * first lookup, while the working directory and environment are asked for again on each call, so a
 * later change of directory is seen.
 */
#include "host/host.h"

#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/syserror.h"
#include "platform/dirs.h"
#include "platform/env.h"

namespace velk::host {
namespace {

using Lookup = base::Result<std::string> (*)();

// A folder asked for once and kept.
class lazyDir {
 public:
  explicit lazyDir(Lookup lookup) : lookup_(lookup) {}
  // The reference points into this object and is valid only as long as it lives.
  const base::Result<std::string>& get() const {
    if (!value_) value_ = lookup_();
    return *value_;
  }

 private:
  Lookup lookup_;
  // Empty means not asked yet. A failed lookup fills it too, so the same error is returned from
  // then on and the lookup isn't retried.
  mutable std::optional<base::Result<std::string>> value_;
};

base::Result<std::string> processWorkingDir() {
  std::error_code ec;
  // With an error code the call reports a failure, such as a working directory that was removed,
  // instead of throwing.
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return base::fail(base::wrap(base::errorCodeError(ec), "getwd"));
  return base::fromFsPath(cwd);
}

class processHost final : public Host {
 public:
  base::Result<std::string> workingDir() const override { return processWorkingDir(); }
  std::optional<std::string> getEnv(const std::string& name) const override { return platform::GetEnv(name); }
  std::vector<std::string> childEnvironment() const override { return platform::Environment(); }
  base::Result<std::string> homeDir() const override { return home_.get(); }
  base::Result<std::string> configDir() const override { return config_.get(); }
  base::Result<std::string> cacheDir() const override { return cache_.get(); }
  base::Result<std::string> dataDir() const override { return data_.get(); }
  // Filled once and not replaced, so the returned reference stays good for the life of the host.
  const executil::TerminalFacts& terminal() const override {
    if (!terminal_) terminal_ = executil::ProcessTerminalFacts();
    return *terminal_;
  }
  const executil::Prompter& prompter() const override { return executil::ProcessPrompter(); }
  const executil::Runner& runner() const override { return executil::ProcessRunner(); }

 private:
  // Each folder has its own cache, so one that can't be found doesn't affect the others.
  lazyDir home_{platform::UserHomeDir};
  lazyDir config_{platform::UserConfigDir};
  lazyDir cache_{platform::UserCacheDir};
  lazyDir data_{platform::UserDataDir};
  mutable std::optional<executil::TerminalFacts> terminal_;
};

}  // namespace

std::unique_ptr<Host> NewProcessHost() { return std::make_unique<processHost>(); }

}  // namespace velk::host
