// The Windows branch of the managed sops tool: sops.exe under
// %LOCALAPPDATA%\velk\tools. The partial download is not locked here: a file
// open for writing cannot be deleted by another process, and what a run
// ended by the console's Ctrl+C leaves is removed by the next download.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path.h"
#include "sopstool/sops.h"
#include "sopstool/sops_internal.h"

namespace velk::sopstool {
namespace {

base::Result<void> installSopsBinary(const output::Console& io) {
  return installSopsRelease(sopsReleaseFileFor("windows", "amd64"), io);
}

}  // namespace

std::string managedSopsName() { return "sops.exe"; }

platform::DirRules hostDirRules() { return platform::DirRules::windows; }

std::string installPlanDescription() {
  return fmt::format("download sops {} for Windows into %LOCALAPPDATA%\\velk\\tools", kPinnedSopsVersion);
}

base::Result<void> InstallSops(const output::Console& io) { return installSopsBinary(io); }

// What an earlier run left was removed before; a file still open for
// writing by another run cannot be, and is not written into.
base::Result<base::NewFile> claimDownload(const std::string& path) { return base::createExclusive(path, 0600); }

void releaseDownloadClaim() {}

bool removeStaleDownload(const std::string& dest) {
  std::error_code ec;
  return std::filesystem::remove(base::fsPath(dest + ".download"), ec) && !ec;
}

}  // namespace velk::sopstool
