#include "secrets/workspace.h"

namespace velk::secrets {

base::Result<WorkspaceContext> ResolveWorkspaceContext(const std::string&) {
  return base::fail("workspace context is not available yet in this build");
}
base::Result<std::string> ResolveGroupRoot(const std::string&) {
  return base::fail("workspace context is not available yet in this build");
}
base::Result<std::string> findWorkspaceManifestPath(const std::string&) {
  return base::fail("workspace context is not available yet in this build");
}
base::Result<WorkspaceContext> loadWorkspaceContext(const std::string&) {
  return base::fail("workspace context is not available yet in this build");
}
base::Result<WorkspaceContext> parseWorkspaceContext(std::string_view, const std::string&) {
  return base::fail("workspace context is not available yet in this build");
}

}  // namespace velk::secrets
