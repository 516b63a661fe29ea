#include "precommit/sops_repair.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "base/path.h"
#include "executil/executil.h"
#include "output/console.h"
#include "precommit/glob.h"
#include "secrets/credentials.h"
#include "secrets/login.h"
#include "secrets/sops.h"
#include "secrets/sops_detect.h"

namespace velk::precommit {
namespace {

constexpr std::string_view kNotLoggedInReported = "not logged in (reported)";

base::Error notLoggedInReport() {
  return base::Error{std::string(kNotLoggedInReported), base::ErrorKind::not_logged_in};
}

}  // namespace

SopsRepairOps defaultSopsRepairOps() {
  // The login record travels from the credentials check to the refresh and
  // the export, as one session.
  auto creds = std::make_shared<secrets::StoredCredentials>();
  SopsRepairOps ops;
  ops.requireCredentials = [creds]() -> base::Result<void> {
    auto loaded = secrets::RequireCredentials();
    if (!loaded) return base::fail(loaded.error());
    *creds = std::move(*loaded);
    return base::ok();
  };
  ops.refreshOpenbaoSession = [creds] { return secrets::RefreshOpenbaoSession(*creds); };
  ops.applyOpenbaoEnv = [creds] { secrets::ApplyOpenbaoEnv(*creds); };
  ops.validateSopsDecrypt = [](const std::string& path) { return secrets::ValidateSopsDecrypt(path); };
  ops.isMacMismatchError = [](const base::Error& err) { return secrets::IsMacMismatchError(err); };
  ops.repairSopsFile = [](const std::string& path) { return secrets::RepairSopsFile(path); };
  return ops;
}

bool isGitopsCustomYAML(std::string_view path) {
  static const Glob kOwn = compileGlob("configurations/*/custom.yaml");
  static const Glob kNested = compileGlob("gitops-configuration/configurations/*/custom.yaml");
  return globMatch(kOwn, path) || globMatch(kNested, path);
}

bool isNotLoggedInReport(const base::Error& err) {
  return err.kind == base::ErrorKind::not_logged_in && err.message == kNotLoggedInReported;
}

base::Result<void> repairStagedGitopsCustomYAML(const std::string& root, const std::vector<std::string>& staged,
                                                const SopsRepairOps& ops) {
  std::vector<std::string> encrypted;
  for (const auto& path : staged) {
    if (!isGitopsCustomYAML(path)) continue;
    auto enc = secrets::IsSopsEncrypted(base::joinPath({root, path}));
    if (!enc) return base::fail(base::wrap(enc.error(), "{}", path));
    if (*enc) encrypted.push_back(path);
  }
  if (encrypted.empty()) return base::ok();

  if (!ops.requireCredentials()) {
    output::ErrorLine("Staged custom.yaml is SOPS-encrypted and requires OpenBao access.");
    output::writeErr("Run: velk secrets login\n");
    for (const auto& path : encrypted) output::writeErr(fmt::format("  - {}\n", path));
    return base::fail(notLoggedInReport());
  }
  if (auto r = ops.refreshOpenbaoSession(); !r) return r;
  ops.applyOpenbaoEnv();

  // Every file is validated before any is touched, so a file sops cannot
  // read at all stops the check with nothing rewritten.
  std::vector<std::string> broken;
  for (const auto& path : encrypted) {
    auto r = ops.validateSopsDecrypt(base::joinPath({root, path}));
    if (r) continue;
    if (!ops.isMacMismatchError(r.error())) return base::fail(base::wrap(r.error(), "{}", path));
    broken.push_back(path);
  }
  for (const auto& path : broken) {
    if (auto r = ops.repairSopsFile(base::joinPath({root, path})); !r)
      return base::fail(base::wrap(r.error(), "repair {}", path));
    if (auto r = executil::RunCapture(root, "git", {"add", path}); !r)
      return base::fail(base::wrap(r.error(), "git add {}", path));
    output::Warn("{}: invalid SOPS MAC \u2014 repaired and re-staged.", path);
  }
  return base::ok();
}

}  // namespace velk::precommit
