/*
 * Puts the free functions of executil behind the Runner interface, so that code handed a Runner
 * starts real children through it; the class keeps no state and passes arguments and results on
 * unchanged.
 */
#include "executil/runner.h"

namespace velk::executil {
namespace {

class processRunner final : public Runner {
 public:
  base::Result<Outcome> Run(const std::string& program, const std::vector<std::string>& args,
                            const Options& opts) const override {
    // The namespace is needed here: a bare Run would find this member first and call itself
    // without end.
    return executil::Run(program, args, opts);
  }
  base::Result<long> Start(const std::string& program, const std::vector<std::string>& args, const Options& opts,
                           StartOutput output) const override {
    return executil::Start(program, args, opts, output);
  }
  base::Result<void> RunInteractive(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& dir, const std::vector<std::string>& env) const override {
    return executil::RunInteractive(program, args, dir, env);
  }
  base::Result<std::string> RunCapture(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& dir) const override {
    return executil::RunCapture(program, args, dir);
  }
  std::optional<std::string> LookPath(const std::string& program) const override { return executil::LookPath(program); }
};

}  // namespace

const Runner& ProcessRunner() {
  // Built once, on the first call, and shared by all callers, who hold a reference and do not own
  // it.
  static const processRunner runner;
  return runner;
}

}  // namespace velk::executil
