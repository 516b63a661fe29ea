/*
 * Makes, releases and sweeps up private temporary directories on Windows. A lease carries only the
 * path here: no lock is taken and no identity is recorded, so checkPrivateDir has nothing to
 * compare. Age is what tells the sweep that a directory is abandoned, so maxAge has to exceed the
 * time a run keeps one.
 */
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/path.h"
#include "secrets/sops_internal.h"

namespace velk::secrets {
namespace {

base::Result<std::string> randomName(std::string_view prefix, std::string_view suffix) {
  auto random = base::randomBytes(8);
  if (!random) return base::fail(random.error());
  return std::string(prefix) + base::hexEncode(*random) + std::string(suffix);
}

}  // namespace

// The user's temporary directory is private to the user already.
base::Result<std::string> privateDirParent() { return systemTempDir(); }

// The new directory inherits the access rules of the user's temporary
// directory.
base::Result<PrivateDirLease> makePrivateDir(const std::string& parent) {
  // CreateDirectoryW fails on an existing name, so success means this call made the directory.
  // Only a name collision is retried; other errors return at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = randomName(kPrivateDirPrefix, "");
    if (!name) return base::fail(name.error());
    std::string path = base::joinPath({parent, *name});
    if (::CreateDirectoryW(base::fsPath(path).c_str(), nullptr)) {
      PrivateDirLease lease;
      lease.path = path;
      return lease;
    }
    DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS) continue;
    return base::fail("create private directory in {}: {}", parent,
                      std::system_category().message(static_cast<int>(err)));
  }
  return base::fail("create private directory in {}: too many name collisions", parent);
}

base::Result<void> checkPrivateDir(const PrivateDirLease&) { return base::ok(); }

void releasePrivateDir(PrivateDirLease& dir) {
  // Errors are dropped; what could not be deleted stays for a later sweep.
  std::error_code ec;
  std::filesystem::remove_all(base::fsPath(dir.path), ec);
}

void removeStalePrivateDirs(const std::string& parent, long long maxAge) {
  std::error_code ec;
  auto now = std::filesystem::file_time_type::clock::now();
  // Collected first, removed after the loop, so the listing is not changed while it is being
  // walked.
  std::vector<std::filesystem::path> stale;
  for (const auto& e : std::filesystem::directory_iterator(base::fsPath(parent), ec)) {
    if (!base::fromFsPath(e.path().filename()).starts_with(kPrivateDirPrefix)) continue;
    std::error_code timeErr;
    auto changed = e.last_write_time(timeErr);
    // With maxAge 3600, an entry exactly 3600 seconds old stays. One whose time cannot be read
    // stays too.
    if (timeErr || now - changed <= std::chrono::seconds(maxAge)) continue;
    stale.push_back(e.path());
  }
  for (const auto& path : stale) std::filesystem::remove_all(path, ec);
}

}  // namespace velk::secrets
