#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "cmd/commands.h"
#include "cmd/secrets_handlers.h"
#include "output/console.h"
#include "repo/repo.h"
#include "secrets/login.h"
#include "secrets/sops.h"
#include "secrets/workspace.h"

namespace velk::cmd {
namespace {

// A relative argument names a file below the workspace root or, failing
// that, below the repository's top level; never below the current directory.
base::Result<std::string> resolveSecretsFile(const std::string& arg) {
  if (base::isAbsolutePath(arg)) return arg;
  std::string cwd = mustCWD();
  std::string rel = arg;
  if constexpr (base::kNativePathStyle == base::PathStyle::windows)
    for (auto& c : rel)
      if (c == '/') c = '\\';
  if (auto root = secrets::ResolveGroupRoot(cwd)) {
    std::string candidate = base::joinPath({*root, rel});
    if (base::fileExists(candidate)) return candidate;
  }
  if (auto top = repo::GitRoot(cwd)) {
    std::string candidate = base::joinPath({*top, rel});
    if (base::fileExists(candidate)) return candidate;
  }
  return base::fail("file not found: {}", arg);
}

// The platform's Terraform writes generated.yaml; manual overrides belong
// in custom.yaml.
bool isTerraformManagedGitopsFile(const std::string& path) { return base::baseName(path) == "generated.yaml"; }

std::string resolveOrDie(const std::string& arg) {
  auto path = resolveSecretsFile(arg);
  if (!path) output::Die(1, "{}", path.error().message);
  return *path;
}

void refuseManaged(const std::string& path) {
  if (isTerraformManagedGitopsFile(path))
    output::Die(1, "{} is managed by the Halcyra \u2014 use custom.yaml for manual secret overrides", path);
}

// Login required, a fresh OpenBao token, and that token exported for sops.
void prepareCredentials() {
  if (auto r = secrets::PrepareOpenbaoSession(); !r) output::Die(1, "{}", r.error().message);
}

}  // namespace

base::Result<void> runSecretsEdit(cli::Command&, const std::vector<std::string>& args) {
  std::string path = resolveOrDie(args.at(0));
  refuseManaged(path);
  prepareCredentials();
  bool repaired = false;
  if (auto r = secrets::EditWithEditor(path, repaired); !r) output::Die(1, "{}", r.error().message);
  if (repaired) output::Warn("Invalid SOPS MAC \u2014 {} was repaired before editing.", base::baseName(path));
  output::OK("Updated and re-encrypted {}", path);
  return base::ok();
}

base::Result<void> runSecretsView(cli::Command&, const std::vector<std::string>& args) {
  std::string path = resolveOrDie(args.at(0));
  prepareCredentials();
  if (auto r = secrets::ViewDecrypted(path); !r) output::Die(1, "{}", r.error().message);
  return base::ok();
}

base::Result<void> runSecretsRepair(cli::Command&, const std::vector<std::string>& args) {
  prepareCredentials();
  for (const auto& arg : args) {
    std::string path = resolveOrDie(arg);
    refuseManaged(path);
    auto valid = secrets::ValidateSopsDecrypt(path);
    if (valid) {
      output::OK("{} \u2014 SOPS MAC is valid.", base::baseName(path));
      continue;
    }
    if (!secrets::IsMacMismatchError(valid.error())) output::Die(1, "{}", valid.error().message);
    if (auto r = secrets::RepairSopsFile(path); !r) output::Die(1, "{}", r.error().message);
    output::OK("Repaired SOPS MAC in {}", path);
  }
  return base::ok();
}

base::Result<void> runSecretsEncrypt(cli::Command&, const std::vector<std::string>& args) {
  prepareCredentials();
  for (const auto& arg : args) {
    std::string path = resolveOrDie(arg);
    refuseManaged(path);
    if (auto r = secrets::EncryptInPlace(path); !r) output::Die(1, "{}", r.error().message);
    output::OK("Encrypted {}", path);
  }
  return base::ok();
}

}  // namespace velk::cmd
