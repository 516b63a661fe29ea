#include "tools/windows_nvm.h"

#include "base/path.h"
#include "tools/nvm_paths.h"

namespace velk::tools {
namespace {

// A version name from .tool-versions must stay one element below the nvm
// home: "..\..\repo\bin" must not put an arbitrary directory in front of PATH.
bool isPlainName(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

}  // namespace

void ensureWindowsNvmConfigured(const WinEnv& env) {
  std::string home = windowsNvmHome(env);
  if (home.empty()) return;
  env.setenv("NVM_HOME", home);
  env.setenv("NVM_SYMLINK", nvmSymlinkForHome(env, home));
}

void activateWindowsNodeVersion(const WinEnv& env, const std::string& version) {
  std::string home = windowsNvmHome(env);
  if (home.empty()) return;
  for (const auto& name : nvmVersionDirectoryNames(version)) {
    if (!isPlainName(name)) continue;
    std::string dir = base::joinPath({home, name}, base::PathStyle::windows);
    if (dirExists(env, dir)) {
      prependWindowsPath(env, dir);
      return;
    }
  }
}

}  // namespace velk::tools
