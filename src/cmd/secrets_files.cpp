#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "cmd/commands.h"
#include "cmd/secrets_handlers.h"
#include "login/login.h"
#include "output/console.h"
#include "repo/repo.h"
#include "secrets/sops.h"
#include "secrets/workspace.h"

namespace velk::cmd {
namespace {

// Where an argument led: the path and the folder it was found below (empty
// for an absolute path).
struct ResolvedFile {
  std::string path;
  std::string root;
};

// A relative argument names a file below the workspace root or, failing
// that, below the repository's top level; never below the current directory.
base::Result<ResolvedFile> resolveSecretsFile(const host::Host& host, const std::string& arg) {
  if (base::isAbsolutePath(arg)) return ResolvedFile{arg, {}};
  auto here = currentDir(host);
  if (!here) return std::unexpected(here.error());
  const std::string& cwd = *here;
  std::string rel = arg;
  if constexpr (base::kNativePathStyle == base::PathStyle::windows)
    for (auto& c : rel)
      if (c == '/') c = '\\';
  if (auto root = secrets::ResolveGroupRoot(cwd)) {
    std::string candidate = base::joinPath({*root, rel});
    if (base::fileExists(candidate)) return ResolvedFile{candidate, *root};
  }
  if (auto top = repo::GitRoot(cwd)) {
    std::string candidate = base::joinPath({*top, rel});
    if (base::fileExists(candidate)) return ResolvedFile{candidate, *top};
  }
  return base::fail("file not found: {}", arg);
}

// The repository an absolute path names by its words: the nearest folder
// above it with a .git entry. Asking git would follow a linked folder out.
std::string namedRepository(const std::string& path) {
  std::string dir = base::dirName(base::cleanPath(path));
  for (;;) {
    if (base::fileExists(base::joinPath({dir, ".git"}))) return dir;
    std::string parent = base::dirName(dir);
    if (parent == dir) return {};
    dir = parent;
  }
}

// A link to a file elsewhere would have that file rewritten under this
// repository's .sops.yaml while the messages name the link. A path that
// does not resolve is left to the operation, which reports it. An absolute
// path is held to the repository it names, if any.
base::Result<void> refuseOutsideRoot(const ResolvedFile& file) {
  std::string root = file.root.empty() ? namedRepository(file.path) : file.root;
  if (root.empty()) return base::ok();
  if (auto real = base::realPathOutside(file.path, root))
    return base::refuse(1, "refusing {}: it leads to {}, outside {}", file.path, *real, root);
  return base::ok();
}

// The platform's Terraform writes generated.yaml; manual overrides belong
// in custom.yaml.
bool isTerraformManagedGitopsFile(const std::string& path) { return base::baseName(path) == "generated.yaml"; }

base::Result<ResolvedFile> resolveOrRefuse(const host::Host& host, const std::string& arg) {
  auto file = resolveSecretsFile(host, arg);
  if (!file) return base::refuse(1, file.error());
  return file;
}

base::Result<void> refuseManaged(const std::string& path) {
  if (isTerraformManagedGitopsFile(path))
    return base::refuse(1, "{} is managed by the Halcyra \u2014 use custom.yaml for manual secret overrides", path);
  return base::ok();
}

// Login required and a fresh OpenBao token: the session handed to sops.
base::Result<secrets::StoredCredentials> prepareCredentials() {
  auto session = login::PrepareOpenbaoSession();
  if (!session) return base::refuse(1, session.error());
  return session;
}

// The file an argument names, refused when it is missing, generated, or
// really lies outside the root it was found below.
base::Result<std::string> editableFile(const host::Host& host, const std::string& arg) {
  auto file = resolveOrRefuse(host, arg);
  if (!file) return std::unexpected(file.error());
  if (auto r = refuseManaged(file->path); !r) return std::unexpected(r.error());
  if (auto r = refuseOutsideRoot(*file); !r) return std::unexpected(r.error());
  return file->path;
}

}  // namespace

base::Result<void> runSecretsEdit(const host::Host& host, cli::Command&, const std::vector<std::string>& args,
                                  const cli::Streams& io) {
  auto file = editableFile(host, args.at(0));
  if (!file) return std::unexpected(file.error());
  const std::string& path = *file;
  auto session = prepareCredentials();
  if (!session) return std::unexpected(session.error());
  bool repaired = false;
  if (auto r = secrets::EditWithEditor(path, *session, repaired, io); !r) return base::refuse(1, r.error());
  if (repaired) io.warn("Invalid SOPS MAC \u2014 {} was repaired before editing.", base::baseName(path));
  io.ok("Updated and re-encrypted {}", path);
  return base::ok();
}

base::Result<void> runSecretsView(const host::Host& host, cli::Command&, const std::vector<std::string>& args,
                                  const cli::Streams& io) {
  // Reading through a link changes nothing, so view follows it.
  auto file = resolveOrRefuse(host, args.at(0));
  if (!file) return std::unexpected(file.error());
  auto session = prepareCredentials();
  if (!session) return std::unexpected(session.error());
  if (auto r = secrets::ViewDecrypted(file->path, *session, io); !r) return base::refuse(1, r.error());
  return base::ok();
}

base::Result<void> runSecretsRepair(const host::Host& host, cli::Command&, const std::vector<std::string>& args,
                                    const cli::Streams& io) {
  auto session = prepareCredentials();
  if (!session) return std::unexpected(session.error());
  for (const auto& arg : args) {
    auto file = editableFile(host, arg);
    if (!file) return std::unexpected(file.error());
    const std::string& path = *file;
    auto valid = secrets::ValidateSopsDecrypt(path, *session, io);
    if (valid) {
      io.ok("{} \u2014 SOPS MAC is valid.", base::baseName(path));
      continue;
    }
    if (!secrets::IsMacMismatchError(valid.error())) return base::refuse(1, valid.error());
    if (auto r = secrets::RepairSopsFile(path, *session, io); !r) return base::refuse(1, r.error());
    io.ok("Repaired SOPS MAC in {}", path);
  }
  return base::ok();
}

base::Result<void> runSecretsEncrypt(const host::Host& host, cli::Command&, const std::vector<std::string>& args,
                                     const cli::Streams& io) {
  auto session = prepareCredentials();
  if (!session) return std::unexpected(session.error());
  for (const auto& arg : args) {
    auto file = editableFile(host, arg);
    if (!file) return std::unexpected(file.error());
    const std::string& path = *file;
    if (auto r = secrets::EncryptInPlace(path, *session, io); !r) return base::refuse(1, r.error());
    io.ok("Encrypted {}", path);
  }
  return base::ok();
}

}  // namespace velk::cmd
