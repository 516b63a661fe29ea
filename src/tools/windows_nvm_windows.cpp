/*
 * Applies the nvm steps to this process through the shared native WinEnv, and runs nvm itself,
 * returning an error when it cannot be resolved or run or exits non-zero.
 */
#include "executil/executil.h"
#include "executil/outcome.h"
#include "tools/windows_nvm.h"

namespace velk::tools {

void ensureWindowsNvmConfigured() { ensureWindowsNvmConfigured(nativeWinEnv()); }

base::Result<void> runWindowsNvm(const std::vector<std::string>& args) {
  // Resolving configures nvm too, but only after building its PATH prefixes.
  ensureWindowsNvmConfigured();
  auto nvm = resolveWindowsExecutable("nvm");
  if (!nvm) return std::unexpected(nvm.error());
  executil::Options opts;
  opts.in = executil::Stdin::null;
  auto out = executil::Run(*nvm, args, opts);
  if (!out) return std::unexpected(out.error());
  if (out->status != 0) return std::unexpected(executil::ExitError(*out));
  return base::ok();
}

void activateWindowsNodeVersion(const std::string& version) { activateWindowsNodeVersion(nativeWinEnv(), version); }

}  // namespace velk::tools
