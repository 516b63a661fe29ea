/*
 * Finds the workspace.json that governs a start directory and turns it into a WorkspaceContext.
 * The search climbs towards the root and accepts the first candidate that loads and passes the
 * checks in parseWorkspaceContext. Both Resolve functions start from that path: one loads the file
 * again, the other derives the root directory from it.
 */
#include "secrets/workspace.h"

#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "repo/repo.h"

namespace velk::secrets {
base::Result<WorkspaceContext> parseWorkspaceContext(std::string_view content, const std::string& manifestPath) {
  auto m = repo::ParseWorkspaceManifest(content);
  if (!m) return base::fail(base::wrap(m.error(), "parse workspace manifest"));

  WorkspaceContext ctx;
  ctx.BackendURL = m->Halcyra.BackendURL;
  // Trimmed before the check below, so an id or slug of nothing but spaces counts as empty.
  ctx.OrganizationID = std::string(base::trimSpace(m->Organization.ID));
  ctx.OrganizationSlug = std::string(base::trimSpace(m->Organization.Slug));
  ctx.ProjectID = m->Project.ID;
  ctx.ProjectName = m->Project.Name;
  ctx.ManifestPath = manifestPath;
  if (ctx.BackendURL.empty() || (ctx.OrganizationID.empty() && ctx.OrganizationSlug.empty())) {
    return base::fail(
        "workspace.json needs organization.id and halcyra.backendUrl ({}; re-sync Terraform configuration)",
        manifestPath);
  }
  return ctx;
}

base::Result<WorkspaceContext> loadWorkspaceContext(const std::string& manifestPath) {
  auto content = base::readFile(manifestPath);
  if (!content) return base::fail(base::wrap(content.error(), "read workspace manifest: open {}", manifestPath));
  return parseWorkspaceContext(*content, manifestPath);
}

base::Result<std::string> findWorkspaceManifestPath(const std::string& startDir) {
  std::vector<std::string> checked;
  std::string dir = startDir;
  for (;;) {
    std::string parent = base::dirName(dir);
    // From /a/b the order is /a/b/.halcyra, /a/local-configuration/.halcyra, /a/.halcyra, then
    // /local-configuration/.halcyra.
    const std::string candidates[] = {
        base::joinPath({dir, ".halcyra", "workspace.json"}),
        base::joinPath({parent, "local-configuration", ".halcyra", "workspace.json"}),
    };
    for (const auto& candidate : candidates) {
      if (!base::fileExists(candidate)) continue;
      if (loadWorkspaceContext(candidate)) return candidate;
      // A manifest that exists but does not load never ends the search; its path is kept for the
      // final message.
      checked.push_back(candidate);
    }
    // A directory that is its own parent is the top, which ends the climb.
    if (parent == dir) break;
    dir = parent;
  }
  if (!checked.empty()) {
    return base::fail(
        "workspace.json needs organization.id and halcyra.backendUrl (checked: {}; re-sync Terraform configuration)",
        base::join(checked, ", "));
  }
  return base::fail("workspace.json not found (open the project workspace root)");
}

base::Result<WorkspaceContext> ResolveWorkspaceContext(const std::string& startDir) {
  auto path = findWorkspaceManifestPath(startDir);
  if (!path) return base::fail(path.error());
  // This second read can still fail if the file changed after the search.
  return loadWorkspaceContext(*path);
}

base::Result<std::string> ResolveGroupRoot(const std::string& startDir) {
  auto path = findWorkspaceManifestPath(startDir);
  if (!path) return base::fail(path.error());
  // Two steps up from /w/.halcyra/workspace.json give /w. From
  // /w/local-configuration/.halcyra/workspace.json they give /w/local-configuration, so one more
  // step is taken to reach /w.
  std::string root = base::dirName(base::dirName(*path));
  if (base::baseName(root) == "local-configuration") root = base::dirName(root);
  return root;
}

}  // namespace velk::secrets
