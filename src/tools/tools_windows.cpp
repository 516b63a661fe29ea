/*
 * The Windows branch of the tool functions. Bootstrapping goes through ensureToolVersionsWith and
 * ensureNodeToolingWith, which get this process's real operations from nativeWindowsToolOps.
 * Running a tool goes through execWindowsToolWith, which refreshes PATH, resolves the name and
 * starts the child.
 */
#include "base/quote.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "output/console.h"
#include "tools/tools.h"
#include "tools/windows_bootstrap.h"
#include "tools/windows_discovery.h"
#include "tools/windows_nvm.h"

namespace velk::tools {

// The lambdas capture nothing, so the bundle holds no state of its own and can be built afresh for
// each call. What the operations change belongs to the process.
WindowsToolOps nativeWindowsToolOps() {
  WindowsToolOps ops;
  ops.refreshPath = [] { refreshWindowsPath(); };
  ops.ensureNvmConfigured = [] { ensureWindowsNvmConfigured(); };
  ops.runNvm = [](const std::vector<std::string>& args) { return runWindowsNvm(args); };
  ops.activateNodeVersion = [](const std::string& version) { activateWindowsNodeVersion(version); };
  ops.resolve = [](const std::string& name) { return resolveWindowsExecutable(name); };
  ops.runTool = [](const std::string& name, const std::vector<std::string>& args) {
    return runWindowsTool(name, args);
  };
  return ops;
}

base::Result<void> ensureToolVersionsWindows(const std::vector<ToolVersion>& entries, const output::Console& io) {
  return ensureToolVersionsWith(entries, nativeWindowsToolOps(), io);
}

base::Result<void> ensureWindowsNodeTooling(const std::string& version, const output::Console& io) {
  return ensureNodeToolingWith(version, nativeWindowsToolOps(), io);
}

namespace {

// Shared by execWindowsTool and ExecTool, which differ only in whether the child gets extra
// environment entries.
base::Result<void> execWindowsToolWith(const std::string& dir, const std::string& name,
                                       const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Kept before the lookup, so that the name is resolved against the refreshed PATH.
  refreshWindowsPath();
  auto path = resolveWindowsExecutable(name);
  if (!path) return base::refuse(1, "Required tool {} was not found.", base::quote(name));
  executil::Options opts;
  opts.dir = dir;
  opts.extraEnv = env;
  auto out = executil::Run(*path, args, opts);
  // An error here means the run itself gave no outcome; a child that ran and returned non-zero is
  // reported below as an exit error.
  if (!out) return std::unexpected(out.error());
  if (out->status != 0) return std::unexpected(executil::ExitError(*out));
  return base::ok();
}

}  // namespace

base::Result<void> execWindowsTool(const std::string& dir, const std::string& name,
                                   const std::vector<std::string>& args) {
  return execWindowsToolWith(dir, name, args, {});
}

// The Windows discovery (known folders, nvm, fvm) runs its own children; the
// runner is not handed down there.
base::Result<void> ensureToolVersionsPlatform(const std::string&, const std::vector<ToolVersion>& entries,
                                              const output::Console& io, const executil::Runner&) {
  // The root is not needed, since the entries are already parsed and each version is passed to its
  // manager as an argument.
  return ensureToolVersionsWindows(entries, io);
}

base::Result<void> ExecTool(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  return execWindowsToolWith(dir, name, args, env);
}

// The runner is ignored, so a substitute passed by a caller does not change the answer here.
bool CommandExists(const std::string& name, const executil::Runner&) {
  return resolveWindowsExecutable(name).has_value();
}

}  // namespace velk::tools
