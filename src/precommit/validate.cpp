#include "precommit/validate.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/path.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "output/console.h"
#include "precommit/glob.h"

namespace velk::precommit {
namespace {

constexpr std::string_view kManifest = "package.json";
constexpr std::string_view kLockFile = "package-lock.json";

// Calls f on each line of s, trimmed, skipping empty ones; the outputs can
// be large, so no vector of every line is built.
template <typename F>
void forEachLine(std::string_view s, F&& f) {
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = base::trimSpace(s.substr(0, nl));
    if (!line.empty()) f(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
}

bool isManifest(std::string_view path) {
  return path == kManifest || (path.ends_with(kManifest) && path[path.size() - kManifest.size() - 1] == '/');
}

// Only "does not exist" counts as missing: a lock file that cannot be looked
// at for another reason is given the benefit of the doubt.
bool lockFileMissing(const std::filesystem::path& root, std::string_view rel) {
  std::error_code ec;
  auto st = std::filesystem::status(root / base::fsPath(rel), ec);
  return st.type() == std::filesystem::file_type::not_found;
}

}  // namespace

base::Result<std::vector<std::string>> stagedFiles(const std::string& root) {
  auto out = executil::RunCapture(root, "git", {"diff", "--cached", "--name-only", "--diff-filter=ACMR"});
  if (!out) return base::fail(base::wrap(out.error(), "git diff --cached"));
  std::vector<std::string> files;
  forEachLine(*out, [&files](std::string_view line) {
    std::string path(line);
    std::replace(path.begin(), path.end(), '\\', '/');
    files.push_back(std::move(path));
  });
  return files;
}

base::Result<std::vector<std::string>> trackedPackageJSONFiles(const std::string& root) {
  auto out = executil::RunCapture(root, "git", {"ls-files"});
  if (!out) return base::fail(base::wrap(out.error(), "git ls-files"));
  std::vector<std::string> manifests;
  forEachLine(*out, [&manifests](std::string_view line) {
    if (isManifest(line)) manifests.emplace_back(line);
  });
  return manifests;
}

base::Result<std::vector<MissingLockFile>> findPackageJSONWithoutLockFile(const std::string& root) {
  auto manifests = trackedPackageJSONFiles(root);
  if (!manifests) return base::fail(manifests.error());
  const auto rootPath = base::fsPath(root);
  std::vector<MissingLockFile> missing;
  for (auto& manifest : *manifests) {
    std::string dir = manifest.substr(0, manifest.size() - kManifest.size());  // "" or "web/"
    std::string lock = dir + std::string(kLockFile);
    if (lockFileMissing(rootPath, lock)) missing.push_back({std::move(manifest), std::move(lock)});
  }
  return missing;
}

void reportMissingPackageLockFiles(const std::vector<MissingLockFile>& missing) {
  output::ErrorLine("package-lock.json is required when package.json exists (needed for npm ci in CI):");
  for (const auto& m : missing) output::writeErr(fmt::format("  - {} (missing {})\n", m.manifest, m.lockFile));
  output::writeErr("Run npm install in the affected directory to generate package-lock.json.\n");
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

void reportBlockedFiles(const std::vector<std::string>& blocked) {
  output::ErrorLine("The following files must not be edited:");
  for (const auto& path : blocked) output::writeErr(fmt::format("  - {}\n", path));
}

base::Result<int> Check(const repo::Context& ctx) { return Check(ctx, defaultSopsRepairOps()); }

base::Result<int> Check(const repo::Context& ctx, const SopsRepairOps& ops) {
  auto staged = stagedFiles(ctx.Root);
  if (!staged) return base::fail(staged.error());
  auto missing = findPackageJSONWithoutLockFile(ctx.Root);
  if (!missing) return base::fail(missing.error());
  if (!missing->empty()) {
    reportMissingPackageLockFiles(*missing);
    return 1;
  }
  if (staged->empty()) {
    output::OK("No staged changes.");
    return 0;
  }
  if (auto r = repairStagedGitopsCustomYAML(ctx.Root, *staged, ops); !r) {
    if (!isNotLoggedInReport(r.error())) output::ErrorLine("{}", r.error().message);
    return 1;
  }
  auto blocked = findProtectedFiles(*staged, protectedGlobs(ctx.Config));
  if (blocked.empty()) {
    output::OK("Pre-commit check passed ({} staged file(s)).", staged->size());
    return 0;
  }
  reportBlockedFiles(blocked);
  return 1;
}

}  // namespace velk::precommit
