/*
 * Decides which version manager handles each pinned plugin, in what order it runs and which
 * failures count. Its effects on the system go through WindowsToolOps, so other operations can
 * stand in for the real ones.
 */
#include "tools/windows_bootstrap.h"

#include "base/quote.h"
#include "output/console.h"

namespace velk::tools {

// Both 0.120.0 and v0.120.0 give v0.120.0/extended.
std::string hvmVersionArg(std::string_view version) {
  std::string v(version);
  if (!v.starts_with('v')) v.insert(v.begin(), 'v');
  return v + "/extended";
}

base::Result<void> ensureNodeToolingWith(const std::string& version, const WindowsToolOps& ops,
                                         const output::Console& io) {
  ops.ensureNvmConfigured();
  if (auto r = ops.runNvm({"install", version}); !r) return r;
  // A failed use only warns, because the activation below works from the version's own directory.
  // A failed install has already returned.
  if (auto r = ops.runNvm({"use", version}); !r) {
    io.warn("nvm use {} failed ({}); using version directory directly", version, r.error().message);
  }
  ops.activateNodeVersion(version);
  ops.refreshPath();
  // Finding npm is the proof that the activation worked, so it has to follow both the activation
  // and the PATH refresh.
  if (auto npm = ops.resolve("npm"); !npm) {
    return std::unexpected(base::wrap(npm.error(), "npm not found after activating nodejs {}", version));
  }
  return base::ok();
}

// Entries are handled in file order, and a failed Node.js setup or fvm install returns at once,
// leaving the later entries untouched. A plugin unknown here only warns.
base::Result<void> ensureToolVersionsWith(const std::vector<ToolVersion>& entries, const WindowsToolOps& ops,
                                          const output::Console& io) {
  ops.refreshPath();
  for (const auto& entry : entries) {
    if (entry.Plugin == "nodejs") {
      if (auto r = ensureNodeToolingWith(entry.Version, ops, io); !r) return r;
    } else if (entry.Plugin == "flutter") {
      if (auto r = ops.runTool("fvm", {"install", entry.Version}); !r) return r;
      // Best effort: the version is installed, which is what later runs need.
      (void)ops.runTool("fvm", {"use", entry.Version});
    } else if (entry.Plugin == "hugo") {
      // Best effort, like fvm use: a machine without hvm still gets its other
      // tools.
      (void)ops.runTool("hvm", {"use", hvmVersionArg(entry.Version)});
    } else {
      io.warn("No Windows bootstrap configured for plugin {}", base::quote(entry.Plugin));
    }
  }
  io.info("Tool versions ready");
  return base::ok();
}

}  // namespace velk::tools
