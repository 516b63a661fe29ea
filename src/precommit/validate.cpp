#include "precommit/validate.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "gitrun/gitrun.h"
#include "output/console.h"
#include "precommit/glob.h"
#include "precommit/sops_rules.h"

namespace velk::precommit {
namespace {

constexpr std::string_view kManifest = "package.json";
constexpr std::string_view kLockFile = "package-lock.json";

// The name itself or a name ending in "/" and it.
bool isNamed(std::string_view path, std::string_view name) {
  return path == name || (path.ends_with(name) && path[path.size() - name.size() - 1] == '/');
}

bool isManifest(std::string_view path) { return isNamed(path, kManifest); }
bool isSopsConfig(std::string_view path) { return isNamed(path, ".sops.yaml"); }

// Characters a name may carry that must not reach the terminal (or a commit
// message) as they are: controls, and bytes that are not UTF-8.
bool needsQuoting(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || c >= 0x80) return base::quote(s) != "\"" + std::string(s) + "\"";
  return false;
}

// Only "does not exist" counts as missing: a lock file that cannot be looked
// at for another reason is given the benefit of the doubt.
bool lockFileMissing(const std::filesystem::path& from, std::string_view rel) {
  std::error_code ec;
  auto st = std::filesystem::status(from.empty() ? base::fsPath(rel) : from / base::fsPath(rel), ec);
  return st.type() == std::filesystem::file_type::not_found;
}

// Where relative paths are looked up from: nothing when the current directory
// is the top level (as git runs hooks), so each lookup walks fewer elements.
std::filesystem::path lookupBase(const std::string& root) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  auto rootPath = base::fsPath(root);
  if (!ec && cwd == rootPath) return {};
  return rootPath;
}

}  // namespace

base::Result<std::vector<std::string>> stagedFiles(const std::string& root) {
  // T too: a protected file turned into a symlink, or a symlink turned into a
  // plaintext secrets file, is a change like any other.
  auto out = gitrun::Capture(root, {"diff", "--cached", "--name-only", "--diff-filter=ACMRT", "-z"});
  if (!out) return base::fail(base::wrap(out.error(), "git diff --cached"));
  std::vector<std::string> files;
  gitrun::ForEachName(*out, [&files](std::string_view line) {
    std::string path(line);
    std::replace(path.begin(), path.end(), '\\', '/');
    files.push_back(std::move(path));
  });
  return files;
}

base::Result<TrackedFiles> scanTrackedFiles(const std::string& root) {
  // git leaves out every other name: in a large repository the full listing
  // costs more to carry through the pipe than git takes to write it. The
  // names are still checked exactly below.
  executil::Options opts;
  opts.dir = root;
  opts.in = executil::Stdin::null;
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::capture;
  // The patterns are globs whatever the user's environment says pathspecs are.
  opts.extraEnv = {"GIT_LITERAL_PATHSPECS=0", "GIT_NOGLOB_PATHSPECS=0"};
  auto r = gitrun::RunWith({"ls-files", "-z", "--", ":(glob)**/package.json", ":(glob)**/.sops.yaml"}, opts);
  if (!r) return base::fail(base::wrap(r.error(), "git ls-files"));
  if (r->status != 0 || r->signaled) {
    base::Error err = executil::ExitError(*r);
    err.message += ": " + r->err;
    return base::fail(base::wrap(err, "git ls-files"));
  }
  TrackedFiles tracked;
  gitrun::ForEachName(r->out, [&tracked](std::string_view name) {
    if (isManifest(name)) tracked.manifests.emplace_back(name);
    if (isSopsConfig(name)) tracked.sopsConfigs.emplace_back(name);
  });
  return tracked;
}

std::vector<MissingLockFile> findManifestsWithoutLockFile(const std::string& root,
                                                          const std::vector<std::string>& manifests) {
  const auto from = lookupBase(root);
  std::vector<MissingLockFile> missing;
  for (const auto& manifest : manifests) {
    std::string dir = manifest.substr(0, manifest.size() - kManifest.size());  // "" or "web/"
    std::string lock = dir + std::string(kLockFile);
    if (lockFileMissing(from, lock)) missing.push_back({manifest, std::move(lock)});
  }
  return missing;
}

void reportMissingPackageLockFiles(const std::vector<MissingLockFile>& missing, const output::Console& io) {
  io.error("package-lock.json is required when package.json exists (needed for npm ci in CI):");
  for (const auto& m : missing)
    io.err(fmt::format("  - {} (missing {})\n", DisplayPath(m.manifest), DisplayPath(m.lockFile)));
  io.err("Run npm install in the affected directory to generate package-lock.json.\n");
}

std::vector<std::string> protectedGlobs(const config::RunLocal& cfg) {
  std::vector<std::string> globs;
  if (!cfg.Precommit.ProtectedGlobs.empty()) {
    globs = cfg.Precommit.ProtectedGlobs;
  } else if (cfg.Category == "gitops") {
    globs = {".gitlab-ci.yml", ".halcyra/**", ".sops.yaml"};
  } else {
    globs = {".gitlab-ci.yml",           ".halcyra/**",           "env/*.generated.env",   "env/local.generated.env",
             "env/shared.generated.env", "env/dev.generated.env", "env/prod.generated.env"};
    if (cfg.Category == "apps" && (cfg.TechStack == "react-native-expo" || cfg.TechStack == "flutter")) {
      globs.insert(globs.end(), {"GoogleService-Info.plist", "google-services.json", "assets/firebase/**"});
    }
  }
  globs.emplace_back("gitops-configuration/configurations/*/generated.yaml");
  return globs;
}

std::vector<std::string> findProtectedFiles(const std::vector<std::string>& staged,
                                            const std::vector<std::string>& globs) {
  std::vector<Glob> compiled;
  compiled.reserve(globs.size());
  for (const auto& g : globs) compiled.push_back(compileGlob(g));
  std::vector<std::string> blocked;
  for (const auto& path : staged) {
    auto elements = globPathElements(path);
    if (std::any_of(compiled.begin(), compiled.end(),
                    [&elements](const Glob& g) { return globMatchElements(g, elements); }))
      blocked.push_back(path);
  }
  return blocked;
}

void reportBlockedFiles(const std::vector<std::string>& blocked, const output::Console& io) {
  io.error("The following files must not be edited:");
  for (const auto& path : blocked) io.err(fmt::format("  - {}\n", DisplayPath(path)));
}

std::string DisplayPath(std::string_view path) { return needsQuoting(path) ? base::quote(path) : std::string(path); }

base::Result<int> Check(const repo::Context& ctx, const SopsRepairOps& ops, const output::Console& io) {
  // The two listings do not depend on each other: git writes them side by
  // side, and the errors are still taken in the same order.
  std::future<base::Result<TrackedFiles>> pending;
  try {
    pending = std::async(std::launch::async, [&root = ctx.Root] { return scanTrackedFiles(root); });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
  }
  auto staged = stagedFiles(ctx.Root);
  auto tracked = pending.valid() ? pending.get() : scanTrackedFiles(ctx.Root);
  if (!staged) return base::fail(staged.error());
  if (!tracked) return base::fail(tracked.error());
  auto missing = findManifestsWithoutLockFile(ctx.Root, tracked->manifests);
  if (!missing.empty()) {
    reportMissingPackageLockFiles(missing, io);
    return 1;
  }
  if (staged->empty()) {
    io.ok("No staged changes.");
    return 0;
  }
  // Plaintext where .sops.yaml wants ciphertext is refused before anything
  // asks for a login or runs sops.
  auto secretsFiles = stagedSecretsFiles(ctx.Root, *staged, tracked->sopsConfigs);
  if (!secretsFiles) {
    reportUnreadableSopsConfig(secretsFiles.error(), io);
    return 1;
  }
  auto plain = findUnencryptedSecretsFiles(ctx.Root, *secretsFiles);
  if (!plain) return base::fail(plain.error());
  if (!plain->empty()) {
    reportUnencryptedSecretsFiles(*plain, io);
    return 1;
  }
  if (auto r = repairStagedGitopsCustomYAML(ctx.Root, *staged, ops, io); !r) {
    if (!isNotLoggedInReport(r.error())) io.error("{}", r.error().message);
    return 1;
  }
  auto blocked = findProtectedFiles(*staged, protectedGlobs(ctx.Config));
  if (blocked.empty()) {
    io.ok("Pre-commit check passed ({} staged file(s)).", staged->size());
    return 0;
  }
  reportBlockedFiles(blocked, io);
  return 1;
}

}  // namespace velk::precommit
