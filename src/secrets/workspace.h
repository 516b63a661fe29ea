#pragma once

#include <string>

#include "base/error.h"

namespace velk::secrets {

// Which backend and organization the developer's workspace belongs to, read
// from the nearest valid workspace.json.
struct WorkspaceContext {
  std::string BackendURL;        // halcyra.backendUrl as stored; never empty
  std::string OrganizationID;    // trimmed; may be empty when the slug is set
  std::string OrganizationSlug;  // trimmed; may be empty when the id is set
  std::string ProjectID;
  std::string ProjectName;
  std::string ManifestPath;  // the workspace.json that was accepted
};

// The manifest search from a start directory (used as given, not made
// absolute), then the accepted manifest loaded once more.
base::Result<WorkspaceContext> ResolveWorkspaceContext(const std::string& startDir);

// The workspace's root directory, which relative secrets file names are
// resolved against.
base::Result<std::string> ResolveGroupRoot(const std::string& startDir);

base::Result<std::string> findWorkspaceManifestPath(const std::string& startDir);
base::Result<WorkspaceContext> loadWorkspaceContext(const std::string& manifestPath);

// Parses manifest text (path only names the file in messages); the part of
// loadWorkspaceContext that outside input reaches.
base::Result<WorkspaceContext> parseWorkspaceContext(std::string_view content, const std::string& manifestPath);

}  // namespace velk::secrets
