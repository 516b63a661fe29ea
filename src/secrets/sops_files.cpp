// The files of the secrets operations that hold content in the clear or
// replace a secrets file: all through base/file, owner-only from their
// creation.
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/path.h"
#include "base/syserror.h"
#include "secrets/sops_internal.h"

namespace velk::secrets {
namespace fs = std::filesystem;

base::Result<std::string> systemTempDir() {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  if (ec) return base::fail("temporary directory: {}", ec.message());
  return base::fromFsPath(dir);
}

std::string choosePrivateParent(const std::optional<std::string>& runtimeDir, bool runtimeDirIsPrivate,
                                const std::string& tempDir) {
  if (runtimeDir && !runtimeDir->empty() && runtimeDirIsPrivate) return *runtimeDir;
  return tempDir;
}

base::Result<void> writeNewOwnerOnlyFile(const std::string& path, std::string_view content) {
  return base::writeNewFile(path, content, 0600);
}

base::Result<std::string> createOwnerOnlyFileIn(const std::string& parent, std::string_view prefix,
                                                std::string_view content) {
  return base::writeNewFileIn(parent, prefix, ".yaml", content, 0600);
}

base::Result<void> replaceThroughSibling(const std::string& path, std::string_view content) {
  std::error_code ec;
  fs::path target = base::fsPath(path);
  // The file a link points at is replaced; the link stays a link.
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) return base::fail(base::wrap(base::errorCodeError(ec), "resolve {}", path));
  }
  auto status = fs::status(target, ec);
  if (ec) return base::fail(base::wrap(base::errorCodeError(ec), "stat {}", base::fromFsPath(target)));
  int mode = static_cast<int>(status.permissions() & fs::perms::mask);
  return base::writeFileAtomic(base::fromFsPath(target), content, mode, base::Sync::yes);
}

}  // namespace velk::secrets
