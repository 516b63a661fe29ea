#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tools/tools.h"

// The Windows tool bootstrap: each pinned tool made ready through its version
// manager (nvm, fvm, hvm). Written over the operations it needs, so the order
// of the runs and the handling of their failures are tested on every build.
namespace velk::tools {

struct WindowsToolOps {
  std::function<void()> refreshPath;
  std::function<void()> ensureNvmConfigured;
  std::function<base::Result<void>(const std::vector<std::string>& args)> runNvm;
  std::function<void(const std::string& version)> activateNodeVersion;
  std::function<base::Result<std::string>(const std::string& name)> resolve;
  std::function<base::Result<void>(const std::string& name, const std::vector<std::string>& args)> runTool;
};

// The argument hvm selects a Hugo version with: v<version>/extended.
std::string hvmVersionArg(std::string_view version);

base::Result<void> ensureToolVersionsWith(const std::vector<ToolVersion>& entries, const WindowsToolOps& ops,
                                          const output::Console& io);
base::Result<void> ensureNodeToolingWith(const std::string& version, const WindowsToolOps& ops,
                                         const output::Console& io);

#ifdef _WIN32
// The operations above acting on this process.
WindowsToolOps nativeWindowsToolOps();

base::Result<void> ensureToolVersionsWindows(const std::vector<ToolVersion>& entries, const output::Console& io);
base::Result<void> ensureWindowsNodeTooling(const std::string& version, const output::Console& io);
base::Result<void> execWindowsTool(const std::string& dir, const std::string& name,
                                   const std::vector<std::string>& args);
#endif

}  // namespace velk::tools
