#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/crypto.h"
#include "base/path.h"
#include "secrets/owner_only.h"

namespace velk::secrets {
namespace fs = std::filesystem;

// On Windows the user's profile folders are private to the user already; the
// files inherit that folder's access list.
base::Result<void> makeOwnerOnlyDirs(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(base::fsPath(dir), ec);
  if (ec) return base::fail("mkdir {}: {}", dir, ec.message());
  return base::ok();
}

base::Result<void> replaceOwnerOnlyFile(const std::string& path, std::string_view content) {
  auto suffix = base::randomBytes(8);
  if (!suffix) return base::fail(suffix.error());
  std::string tmp = path + ".tmp-" + base::hexEncode(*suffix);
  std::error_code ec;
  {
    std::ofstream out(base::fsPath(tmp), std::ios::binary | std::ios::trunc);
    if (!out) return base::fail("open {}: cannot create file", tmp);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(base::fsPath(tmp), ec);
      return base::fail("write {}: write failed", path);
    }
  }
  fs::rename(base::fsPath(tmp), base::fsPath(path), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(base::fsPath(tmp), ignored);
    return base::fail("write {}: {}", path, ec.message());
  }
  return base::ok();
}

long localUtcOffsetSeconds(std::time_t t) {
  std::tm local{};
  std::tm utc{};
  if (::localtime_s(&local, &t) != 0 || ::gmtime_s(&utc, &t) != 0) return 0;
  // Both broken-down times read as UTC; their difference is the offset.
  return static_cast<long>(::_mkgmtime(&local) - ::_mkgmtime(&utc));
}

}  // namespace velk::secrets
