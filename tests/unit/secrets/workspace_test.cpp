/*
 * Checks how workspace manifests are parsed from text, loaded from disk and searched for from a
 * start directory upwards. The parse tests pass literal JSON and a made-up path. The search tests
 * build real directory trees in a temporary directory and compare the manifest found, the group
 * root and the resolved context, which have to agree with one another. Failures are told apart by
 * message: a manifest that cannot be read, one that cannot be parsed, one that lacks required
 * fields, and none found at all.
 */
#include "secrets/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/path.h"
#include "support/support.h"

namespace velk::secrets {
namespace {

using test::TempDir;

// Adjacent literals join into one JSON document. The slash at the end of backendUrl matters,
// because the first parse case expects it back unchanged.
constexpr const char* kValid =
    R"({"project":{"id":"p-1","name":"Shop"},"organization":{"id":"org-1","slug":"acme"},)"
    R"("halcyra":{"backendUrl":"https://api.example.test/"},)"
    R"("workspaceLayout":{"localConfigurationPath":"../local-configuration","manifestPath":".halcyra/workspace.json"}})";

// Writes rel/.halcyra/workspace.json below root with the given content.
std::string putManifest(const std::string& root, const std::string& rel, const std::string& content) {
  // An empty rel puts the manifest directly below root, which is how the workspace root cases use
  // it.
  std::string dir = base::joinPath({root, rel, ".halcyra"});
  std::filesystem::create_directories(base::fsPath(dir));
  std::string path = base::joinPath({dir, "workspace.json"});
  test::writeFile(path, content);
  // The path is returned so that a test can compare it with the paths listed in an error message.
  return path;
}

TEST(WorkspaceContextParse, TableOfManifests) {
  // When wantError is set, the three fields after it are not looked at, so rejected rows leave
  // them empty.
  struct Case {
    std::string name;
    std::string content;
    std::string wantError;  // empty: accepted
    std::string wantID;
    std::string wantSlug;
    std::string wantBackend;
  };
  // The path inside the message is the second argument of parseWorkspaceContext, so it has to
  // match the one passed in the loop below.
  const std::string needs =
      "workspace.json needs organization.id and halcyra.backendUrl (/w/.halcyra/workspace.json; re-sync Terraform "
      "configuration)";
  const Case cases[] = {
      {"full", kValid, "", "org-1", "acme", "https://api.example.test/"},
      {"slug only", R"({"organization":{"slug":"acme"},"halcyra":{"backendUrl":"http://b"}})", "", "", "acme",
       "http://b"},
      {"id only", R"({"organization":{"id":"o"},"halcyra":{"backendUrl":"http://b"}})", "", "o", "", "http://b"},
      {"blanks trimmed from id and slug",
       R"({"organization":{"id":"  org-7 \t","slug":" acme "},"halcyra":{"backendUrl":" http://b/ "}})", "", "org-7",
       "acme", " http://b/ "},
      {"halcyra absent", R"({"organization":{"id":"o"}})", needs, "", "", ""},
      {"halcyra empty object", R"({"organization":{"id":"o"},"halcyra":{}})", needs, "", "", ""},
      {"halcyra null", R"({"organization":{"id":"o"},"halcyra":null})", needs, "", "", ""},
      {"organization absent", R"({"halcyra":{"backendUrl":"http://b"}})", needs, "", "", ""},
      {"organization blank strings", R"({"organization":{"id":"  ","slug":""},"halcyra":{"backendUrl":"http://b"}})",
       needs, "", "", ""},
      {"empty document", "{}", needs, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = parseWorkspaceContext(c.content, "/w/.halcyra/workspace.json");
    if (!c.wantError.empty()) {
      ASSERT_FALSE(ctx);
      EXPECT_EQ(ctx.error().message, c.wantError);
      continue;
    }
    // ASSERT_TRUE leaves the test on failure, so the dereferences below only run on a context that
    // holds a value.
    ASSERT_TRUE(ctx) << ctx.error().message;
    EXPECT_EQ(ctx->OrganizationID, c.wantID);
    EXPECT_EQ(ctx->OrganizationSlug, c.wantSlug);
    EXPECT_EQ(ctx->BackendURL, c.wantBackend);
    // The result carries the path argument, not the relative manifestPath written inside kValid.
    EXPECT_EQ(ctx->ManifestPath, "/w/.halcyra/workspace.json");
  }
}

TEST(WorkspaceContextParse, ProjectFieldsAreCopied) {
  // Project data is optional: the table above accepts manifests without it, so its values are
  // checked here.
  auto ctx = parseWorkspaceContext(kValid, "m");
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_EQ(ctx->ProjectID, "p-1");
  EXPECT_EQ(ctx->ProjectName, "Shop");
}

TEST(WorkspaceContextParse, BrokenDocumentsNameTheParseStep) {
  // The last two are well-formed JSON with a value of the wrong type. They fail as parse errors
  // and not with the message about missing fields.
  for (std::string content : {"not json", R"({"organization":"acme"})", R"({"halcyra":{"backendUrl":5}})"}) {
    SCOPED_TRACE(content);
    auto ctx = parseWorkspaceContext(content, "m");
    ASSERT_FALSE(ctx);
    EXPECT_TRUE(ctx.error().message.starts_with("parse workspace manifest: ")) << ctx.error().message;
  }
}

TEST(WorkspaceContextLoad, UnreadableFileNamesTheReadStep) {
  TempDir dir;
  // Nothing was written to the directory, so the failure comes from reading and must not carry the
  // parse prefix.
  auto ctx = loadWorkspaceContext(dir.path + "/missing.json");
  ASSERT_FALSE(ctx);
  EXPECT_TRUE(ctx.error().message.starts_with("read workspace manifest: ")) << ctx.error().message;
}

// The layouts a developer meets: where the search starts, which manifests
// exist, and what it finds.
TEST(WorkspaceManifestSearch, TableOfLayouts) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> manifests;  // directory below W -> content
    std::string start;                             // below W
    std::string wantManifest;                      // below W
    // A manifest in W/local-configuration gives W as its group root, while one in W/app gives
    // W/app.
    std::string wantGroupRoot;                     // below W ("" is W itself)
  };
  // At each directory its own manifest is tried before the one in a local-configuration below its
  // parent. An invalid candidate does not end the search, so "{broken" in app still leads to the
  // valid manifest in W.
  const Case cases[] = {
      {"sibling local-configuration from a repository",
       {{"local-configuration", kValid}},
       "app",
       "local-configuration/.halcyra/workspace.json",
       ""},
      {"workspace root itself", {{"", kValid}}, "", ".halcyra/workspace.json", ""},
      {"found two levels up", {{"", kValid}}, "app/src/deep", ".halcyra/workspace.json", ""},
      {"repository's own manifest wins over the sibling",
       {{"app", kValid}, {"local-configuration", kValid}},
       "app",
       "app/.halcyra/workspace.json",
       "app"},
      {"invalid nearby, valid further up", {{"app", "{broken"}, {"", kValid}}, "app", ".halcyra/workspace.json", ""},
      {"inside local-configuration",
       {{"local-configuration", kValid}},
       "local-configuration",
       "local-configuration/.halcyra/workspace.json",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case keeps manifests of an earlier case out of the upward search.
    TempDir w;
    for (const auto& [rel, content] : c.manifests) putManifest(w.path, rel, content);
    std::string start = base::joinPath({w.path, c.start});
    // The start directory may not exist yet: in the first case only local-configuration was
    // created, not app. Where it does exist, this call changes nothing.
    std::filesystem::create_directories(base::fsPath(start));

    auto found = findWorkspaceManifestPath(start);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, base::joinPath({w.path, c.wantManifest}));

    auto root = ResolveGroupRoot(start);
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, base::joinPath({w.path, c.wantGroupRoot}));

    auto ctx = ResolveWorkspaceContext(start);
    ASSERT_TRUE(ctx) << ctx.error().message;
    EXPECT_EQ(ctx->ManifestPath, *found);
    // In the case with a broken manifest in app, this also shows that the context was read from
    // the valid one above it.
    EXPECT_EQ(ctx->OrganizationID, "org-1");
  }
}

TEST(WorkspaceManifestSearch, OnlyInvalidManifestsListsEveryCheckedPathNearestFirst) {
  TempDir w;
  // This one parses but has no backendUrl, while the upper one is not JSON. Both end up in the
  // same list of checked paths.
  std::string nearest = putManifest(w.path, "local-configuration", R"({"organization":{"id":"o"}})");
  std::string upper = putManifest(w.path, "", "not json");
  auto found = findWorkspaceManifestPath(base::joinPath({w.path, "local-configuration"}));
  ASSERT_FALSE(found);
  // The sibling candidate of local-configuration is its own manifest again.
  EXPECT_EQ(found.error().message, "workspace.json needs organization.id and halcyra.backendUrl (checked: " + nearest +
                                       ", " + nearest + ", " + upper + "; re-sync Terraform configuration)");
  // The group root depends on the manifest search and passes its error on unchanged.
  auto root = ResolveGroupRoot(base::joinPath({w.path, "local-configuration"}));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, found.error().message);
}

TEST(WorkspaceManifestSearch, NothingUpToTheRootIsNotFound) {
  TempDir w;
  std::string start = w.sub("a/b");
  // The search continues above the temporary directory, so this test relies on there being no
  // manifest in any parent of it.
  auto found = findWorkspaceManifestPath(start);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "workspace.json not found (open the project workspace root)");
  auto ctx = ResolveWorkspaceContext(start);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().message, "workspace.json not found (open the project workspace root)");
}

TEST(WorkspaceManifestSearch, DirectoryNamedLikeTheManifestCountsAsCheckedInvalid) {
  TempDir w;
  std::string path = base::joinPath({w.path, ".halcyra", "workspace.json"});
  // The last path component becomes a directory too, so something exists under the manifest's name
  // but cannot be read as a file. It is listed as checked instead of being reported as not found.
  std::filesystem::create_directories(base::fsPath(path));
  auto found = findWorkspaceManifestPath(w.path);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "workspace.json needs organization.id and halcyra.backendUrl (checked: " + path +
                                       "; re-sync Terraform configuration)");
}

}  // namespace
}  // namespace velk::secrets
