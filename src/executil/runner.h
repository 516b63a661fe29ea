#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "executil/executil.h"

namespace velk::executil {

// The way children are started, as an object a caller is handed, so a test
// can answer in their place. Each call means what the free function of the
// same name (executil.h) means.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual base::Result<Outcome> Run(const std::string& program, const std::vector<std::string>& args,
                                    const Options& opts) const = 0;
  virtual base::Result<long> Start(const std::string& program, const std::vector<std::string>& args,
                                   const Options& opts, StartOutput output) const = 0;
  virtual base::Result<void> RunInteractive(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& dir, const std::vector<std::string>& env) const = 0;
  virtual base::Result<std::string> RunCapture(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& dir) const = 0;
  virtual std::optional<std::string> LookPath(const std::string& program) const = 0;
};

// The real one: each call forwards to the free function.
const Runner& ProcessRunner();

}  // namespace velk::executil
