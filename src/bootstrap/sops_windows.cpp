// The Windows branch of the managed sops tool: sops.exe under
// %LOCALAPPDATA%\velk\tools.
#include <fmt/format.h>

#include "bootstrap/sops.h"
#include "bootstrap/sops_internal.h"

namespace velk::bootstrap {
namespace {

base::Result<void> installSopsBinary() { return installSopsRelease(sopsReleaseFileFor("windows", "amd64")); }

}  // namespace

std::string managedSopsName() { return "sops.exe"; }

platform::DirRules hostDirRules() { return platform::DirRules::windows; }

std::string installPlanDescription() {
  return fmt::format("download sops {} for Windows into %LOCALAPPDATA%\\velk\\tools", kPinnedSopsVersion);
}

base::Result<void> InstallSops() { return installSopsBinary(); }

}  // namespace velk::bootstrap
