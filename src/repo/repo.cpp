/*
 * Works out which repository a directory belongs to and gathers its top-level path, its run
 * configuration and, where one can be read, the workspace manifest. Detect drives this: git names
 * the root, the configuration is loaded from there, and a built-in one stands in for the GitOps
 * repository when loading fails. The manifest is optional in the resulting Context, so code that
 * uses it has to test for it first. The formatting functions at the end turn the same data into
 * text and touch no files.
 */
#include "repo/repo.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "gitrun/gitrun.h"

namespace velk::repo {
namespace {

constexpr std::string_view kGitopsRepo = "gitops-configuration";

// The three readers follow the nesting of the JSON: readManifest passes categories to
// readCategory, which passes its repositories here. The quoted key is the sole link between the
// file and a member, so renaming a member is harmless but changing a key is not.
void readRepository(base::json::ObjectReader& r, ManifestRepository& repo) {
  r.field("id", repo.ID);
  r.field("displayName", repo.DisplayName);
  r.field("relativePath", repo.RelativePath);
  r.field("category", repo.Category);
  r.object("techStack", [&repo](base::json::ObjectReader& t) { t.field("id", repo.TechStack.ID); });
}

void readCategory(base::json::ObjectReader& r, ManifestCategory& c) {
  r.field("id", c.ID);
  r.field("label", c.Label);
  r.objectList("repositories", c.Repositories, readRepository);
}

void readManifest(base::json::ObjectReader& r, WorkspaceManifest& m) {
  r.field("version", m.Version);
  r.object("project", [&m](base::json::ObjectReader& p) {
    p.field("id", m.Project.ID);
    p.field("name", m.Project.Name);
  });
  r.object("organization", [&m](base::json::ObjectReader& o) {
    o.field("id", m.Organization.ID);
    o.field("slug", m.Organization.Slug);
  });
  r.object("halcyra", [&m](base::json::ObjectReader& h) { h.field("backendUrl", m.Halcyra.BackendURL); });
  r.object("workspaceLayout", [&m](base::json::ObjectReader& l) {
    l.field("localConfigurationPath", m.WorkspaceLayout.LocalConfigurationPath);
    l.field("manifestPath", m.WorkspaceLayout.ManifestPath);
  });
  r.objectList("categories", m.Categories, readCategory);
}

}  // namespace

base::Result<std::string> GitRoot(const std::string& dir) {
  auto out = gitrun::Capture(dir, {"rev-parse", "--show-toplevel"});
  if (!out) return base::fail(base::wrap(out.error(), "not inside a git repository"));
  // Git ends the path with a newline, which would otherwise become part of the paths built on the
  // root.
  std::string root(base::trimLineEnds(*out));
  // With an empty root, a path such as root + "/requirements.txt" would point at the top of the
  // filesystem.
  if (root.empty()) return base::fail("git root is empty");
  return root;
}

base::Result<Context> Detect(const std::string& dir) {
  auto root = GitRoot(dir);
  if (!root) return base::fail(root.error());
  Context ctx;
  ctx.Root = *root;
  // cfg stays in scope in the else branches, so when the stub does not apply either, the caller
  // gets the error of the failed load. The stub is tried after any load failure, not just a
  // missing file.
  if (auto cfg = config::LoadRunLocal(ctx.Root)) {
    ctx.Config = std::move(*cfg);
  } else if (auto stub = gitopsRunLocalStub(ctx.Root)) {
    ctx.Config = std::move(*stub);
  } else {
    return base::fail(cfg.error());
  }
  // A missing manifest and a broken one both leave Manifest empty; neither makes detection fail.
  if (auto manifest = FindWorkspaceManifest(ctx.Root)) ctx.Manifest = std::move(*manifest);
  return ctx;
}

base::Result<Context> DetectFromCWD() {
  std::error_code ec;
  // The error_code form reports a failure, such as a working directory that has been deleted, as a
  // result instead of throwing.
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return base::fail(base::wrap(base::errorCodeError(ec), "getwd"));
  return Detect(base::fromFsPath(cwd));
}

bool IsGitopsRoot(std::string_view root, base::PathStyle style) { return base::baseName(root, style) == kGitopsRepo; }

std::optional<config::RunLocal> gitopsRunLocalStub(const std::string& root) {
  if (!IsGitopsRoot(root)) return std::nullopt;
  config::RunLocal stub;
  stub.Version = 1;
  stub.ProjectID = std::string(kGitopsRepo);
  // The directory name is the project ID until a readable manifest offers one that is not empty.
  if (auto manifest = FindWorkspaceManifest(root); manifest && !manifest->Project.ID.empty())
    stub.ProjectID = manifest->Project.ID;
  stub.RepoID = std::string(kGitopsRepo);
  stub.DisplayName = "GitOps Configuration";
  stub.Category = "gitops";
  stub.TechStack = "gitops";
  return stub;
}

base::Result<WorkspaceManifest> ParseWorkspaceManifest(std::string_view content) {
  return base::json::decode<WorkspaceManifest>(content, readManifest);
}

base::Result<WorkspaceManifest> FindWorkspaceManifest(const std::string& root) {
  // The repository's own manifest wins over the shared one beside it. For root "/work/api" the
  // order is "/work/api/.halcyra/workspace.json", then
  // "/work/local-configuration/.halcyra/workspace.json".
  const std::string candidates[] = {
      base::joinPath({root, ".halcyra", "workspace.json"}),
      base::joinPath({base::dirName(root), "local-configuration", ".halcyra", "workspace.json"}),
  };
  for (const auto& path : candidates) {
    auto content = base::readFile(path);
    if (!content) continue;
    // A manifest that is there but broken is reported, not skipped for the
    // next candidate.
    auto manifest = ParseWorkspaceManifest(*content);
    if (!manifest) return base::fail(base::wrap(manifest.error(), "parse workspace manifest"));
    return manifest;
  }
  return base::fail(base::Error{"workspace manifest not found", base::ErrorKind::not_found});
}

std::optional<ManifestRepository> FindRepoInManifest(const std::optional<WorkspaceManifest>& manifest,
                                                     const std::string& root, base::PathStyle style) {
  if (!manifest) return std::nullopt;
  // For root "/work/api", an entry matches if its relative path or its ID is "api"; a relative
  // path of "apps/api" does not. The first match in manifest order is returned as a copy.
  const std::string name = base::baseName(root, style);
  for (const auto& category : manifest->Categories)
    for (const auto& repo : category.Repositories)
      if (repo.RelativePath == name || repo.ID == name) return repo;
  return std::nullopt;
}

std::string FormatWorkspaceList(const WorkspaceManifest& manifest) {
  std::string out;
  for (const auto& category : manifest.Categories) {
    out += fmt::format("[{}] {}\n", category.ID, category.Label);
    for (const auto& repo : category.Repositories)
      out +=
          fmt::format("  - {} ({}) \u2192 {} [{}]\n", repo.DisplayName, repo.ID, repo.RelativePath, repo.TechStack.ID);
  }
  return out;
}

std::string FormatWorkspaceInfo(const Context& ctx) {
  std::string out = fmt::format("Repo root: {}\n", ctx.Root);
  out += fmt::format("Project: {} ({})\n", ctx.Config.ProjectID, ctx.Config.DisplayName);
  out += fmt::format("Tech stack: {}\n", ctx.Config.TechStack);
  // An entry is found only when ctx.Manifest holds a value, which is what makes the dereference
  // below valid.
  if (auto entry = FindRepoInManifest(ctx.Manifest, ctx.Root))
    out += fmt::format("Workspace: {} / {}\n", ctx.Manifest->Project.Name, entry->DisplayName);
  return out;
}

}  // namespace velk::repo
