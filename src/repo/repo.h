#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/path.h"
#include "config/run_local.h"

namespace velk::repo {

struct ManifestRepository {
  std::string ID;
  std::string DisplayName;
  std::string RelativePath;
  std::string Category;
  struct {
    std::string ID;
  } TechStack;
};

struct ManifestCategory {
  std::string ID;
  std::string Label;
  std::vector<ManifestRepository> Repositories;
};

// The keys of workspace.json velk reads (the repository list and the secrets
// login's backend alike); everything else is ignored.
struct WorkspaceManifest {
  int Version = 0;
  struct {
    std::string ID;
    std::string Name;
  } Project;
  struct {
    std::string ID;
    std::string Slug;
  } Organization;
  struct {
    std::string BackendURL;
  } Halcyra;
  struct {
    std::string LocalConfigurationPath;
    std::string ManifestPath;
  } WorkspaceLayout;
  std::vector<ManifestCategory> Categories;
};

struct Context {
  std::string Root;
  config::RunLocal Config;
  std::optional<WorkspaceManifest> Manifest;
};

base::Result<Context> DetectFromCWD();
base::Result<Context> Detect(const std::string& dir);
base::Result<std::string> GitRoot(const std::string& dir);
std::optional<config::RunLocal> gitopsRunLocalStub(const std::string& root);
// The GitOps configuration repository is known by its directory name; either
// separator ends a path element on Windows.
bool IsGitopsRoot(std::string_view root, base::PathStyle style = base::kNativePathStyle);
base::Result<WorkspaceManifest> FindWorkspaceManifest(const std::string& root);
base::Result<WorkspaceManifest> ParseWorkspaceManifest(std::string_view content);
std::optional<ManifestRepository> FindRepoInManifest(const std::optional<WorkspaceManifest>& manifest,
                                                     const std::string& root,
                                                     base::PathStyle style = base::kNativePathStyle);

// The texts the workspace commands print.
std::string FormatWorkspaceList(const WorkspaceManifest& manifest);
std::string FormatWorkspaceInfo(const Context& ctx);

}  // namespace velk::repo
