#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "executil/prompt.h"
#include "executil/runner.h"

namespace velk::host {

// What a command handler touches of the world besides its console: the
// working directory, the environment, the user's folders, the terminal, the
// one who answers questions, and the way children are started. `main` makes
// the process's (ProcessHost); tests make a fake one.
class Host {
 public:
  virtual ~Host() = default;

  // The working directory; fails as getwd does.
  virtual base::Result<std::string> workingDir() const = 0;

  // A variable of the environment; nullopt when it is not set.
  virtual std::optional<std::string> getEnv(const std::string& name) const = 0;
  std::string getEnvOr(const std::string& name, const std::string& fallback = "") const {
    return getEnv(name).value_or(fallback);
  }
  // The environment a child gets, as NAME=value.
  virtual std::vector<std::string> childEnvironment() const = 0;

  // The user's folders (platform/dirs.h).
  virtual base::Result<std::string> homeDir() const = 0;
  virtual base::Result<std::string> configDir() const = 0;
  virtual base::Result<std::string> cacheDir() const = 0;
  virtual base::Result<std::string> dataDir() const = 0;

  virtual const executil::TerminalFacts& terminal() const = 0;
  virtual const executil::Prompter& prompter() const = 0;
  virtual const executil::Runner& runner() const = 0;
};

// The process's host. Making it costs nothing: the working directory, the
// folders and the terminal facts are looked up when first asked, and the
// environment is read where it lives. What it looked up is kept without a
// lock: it is asked on the main thread only.
std::unique_ptr<Host> NewProcessHost();

}  // namespace velk::host
