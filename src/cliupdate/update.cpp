#include "cliupdate/update.h"

#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/strings.h"
#include "cliupdate/internal.h"
#include "cliupdate/manifest.h"
#include "cliupdate/version.h"
#include "output/console.h"
#include "platform/env.h"

namespace velk::cliupdate {
namespace {

base::Result<std::string> runningProgram() {
  auto exe = detail::executablePath();
  if (!exe) return base::fail(base::wrap(exe.error(), "resolve executable"));
  std::error_code ec;
  auto resolved = std::filesystem::canonical(base::fsPath(*exe), ec);
  if (ec) return base::fail("resolve executable symlink: {}", ec.message());
  return base::fromFsPath(resolved);
}

// Swaps the verified download in for the target, keeping the old file under
// target.old until the new one is in place.
base::Result<void> install(const std::string& tempPath, const std::string& target, const RenameFn& rename) {
  std::string backup = target + ".old";
  detail::removeFile(backup);
  if (auto r = rename(target, backup); !r) {
    detail::removeFile(tempPath);
    return base::fail(base::wrap(r.error(), "backup current binary"));
  }
  if (auto r = rename(tempPath, target); !r) {
    (void)rename(backup, target);
    detail::removeFile(tempPath);
    return base::fail(base::wrap(r.error(), "install update"));
  }
  // A program still running from the backup (Windows) keeps it; the next
  // update removes it before it renames the target.
  detail::removeFile(backup);
  return base::ok();
}

}  // namespace

base::Result<void> updateWith(const std::string& version, const std::string& build, const std::string& urlOverride,
                              const UpdateOptions& opts) {
  auto checked = Check(version, build, urlOverride);
  if (!checked) return base::fail(checked.error().error);
  const Manifest& m = checked->manifest;
  if (!checked->newer) {
    output::OK("velk CLI is already up to date ({}).", CurrentVersion{version, build}.Label());
    return base::ok();
  }
  std::string key = opts.platformKey.empty() ? platformKey() : opts.platformKey;
  auto url = downloadURLFor(m, key, opts.releaseBase);
  if (!url) return base::fail(url.error());

  // Nothing is downloaded that could not be verified.
  auto listed = m.Sha256.find(key);
  std::string want = listed == m.Sha256.end() ? "" : base::toLower(base::trimSpace(listed->second));
  if (want.empty()) return base::fail("manifest has no sha256 for {}; refusing unverified update", key);

  std::string target = opts.target;
  if (target.empty()) {
    auto self = runningProgram();
    if (!self) return base::fail(self.error());
    target = *self;
  }

  output::Info("Downloading velk {} from {}...", m.Label(), *url);
  auto file = downloadUpdate(*url, base::dirName(target), opts.limits);
  if (!file) return base::fail(file.error());
  if (file->sha256 != want) {
    detail::removeFile(file->tempPath);
    return base::fail("update checksum mismatch for {}", *url);
  }
  if (auto r = install(file->tempPath, target, opts.rename ? opts.rename : RenameFn(detail::renameFile)); !r) {
    return base::fail(r.error());
  }
  output::OK("Updated velk CLI to {}.", m.Label());
  return base::ok();
}

base::Result<void> UpdateNow(const std::string& version, const std::string& build, const std::string& urlOverride) {
  UpdateOptions opts;
  opts.releaseBase = platform::getEnvOr("VELK_CLI_RELEASE_BASE_URL");
  return updateWith(version, build, urlOverride, opts);
}

}  // namespace velk::cliupdate
