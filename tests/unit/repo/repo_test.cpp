/*
 * Checks how a workspace manifest is parsed, found on disk, searched for a repository and printed,
 * and also covers the stub configuration for the gitops directory and the lookup of the git top
 * level. The parsing, lookup and formatting tests share one JSON text, so a change to it shifts
 * expectations in several of them at once. The search and stub tests write real manifests into
 * temporary folders, where the shared manifest lies beside the repository and not in it. The git
 * tests use the installed git first and then, outside Windows, replace it through PATH with an
 * empty folder or a shell script.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/path.h"
#include "executil/executil.h"
#include "repo/repo.h"
#include "support/support.h"

namespace velk::repo {
namespace {

using base::PathStyle;
using test::TempDir;
using test::writeFile;

// Two details here carry the lookup tests: r-api and r-home have the same relativePath,
// demo-backend, and the id demo-web differs from its directory web-checkout.
const char* kManifest = R"({
  "version": 1,
  "project": {"id": "p-demo", "name": "Demo Project"},
  "organization": {"id": "o-1", "slug": "demo-org"},
  "halcyra": {"backendUrl": "http://127.0.0.1:8080"},
  "workspaceLayout": {"localConfigurationPath": "local-configuration", "manifestPath": ".halcyra/workspace.json"},
  "categories": [
    {"id": "backend", "label": "Backend", "repositories": [
      {"id": "r-api", "displayName": "Demo API", "relativePath": "demo-backend", "category": "backend",
       "techStack": {"id": "nestjs", "label": "NestJS"}}
    ]},
    {"id": "web", "label": "Web", "repositories": [
      {"id": "demo-web", "displayName": "Demo Web", "relativePath": "web-checkout", "techStack": {"id": "nextjs"}},
      {"id": "r-home", "displayName": "Homepage", "relativePath": "demo-backend", "techStack": {"id": "hugo"}}
    ]}
  ]
})";

TEST(WorkspaceManifest, Parses) {
  auto m = ParseWorkspaceManifest(kManifest);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->Version, 1);
  EXPECT_EQ(m->Project.ID, "p-demo");
  EXPECT_EQ(m->Project.Name, "Demo Project");
  EXPECT_EQ(m->WorkspaceLayout.LocalConfigurationPath, "local-configuration");
  EXPECT_EQ(m->WorkspaceLayout.ManifestPath, ".halcyra/workspace.json");
  ASSERT_EQ(m->Categories.size(), 2u);
  EXPECT_EQ(m->Categories[1].ID, "web");
  EXPECT_EQ(m->Categories[1].Label, "Web");
  ASSERT_EQ(m->Categories[0].Repositories.size(), 1u);
  const auto& api = m->Categories[0].Repositories[0];
  EXPECT_EQ(api.ID, "r-api");
  EXPECT_EQ(api.DisplayName, "Demo API");
  EXPECT_EQ(api.RelativePath, "demo-backend");
  EXPECT_EQ(api.Category, "backend");
  EXPECT_EQ(api.TechStack.ID, "nestjs");
}

TEST(WorkspaceManifest, WrongTypesFail) {
  // The expected message gives the full path to the bad value, with array elements by index, as in
  // categories[0].repositories[0].techStack. The last input breaks off after the brace, so it
  // fails on syntax before any field type matters.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"categories": {}})", "json: cannot unmarshal object into field categories of type []object"},
      {R"({"categories": [{"repositories": [{"techStack": "nestjs"}]}]})",
       "json: cannot unmarshal string into field categories[0].repositories[0].techStack of type object"},
      {R"({"project": {"id": 42}})", "json: cannot unmarshal number into field project.id of type string"},
      {"{", "unexpected end of JSON input"},
  };
  for (const auto& [content, want] : cases) {
    auto m = ParseWorkspaceManifest(content);
    ASSERT_FALSE(m.has_value()) << content;
    EXPECT_EQ(m.error().message, want);
  }
}

// A workspace directory with the repository "repo" inside it.
struct Workspace {
  // The members below are initialised from each other in declaration order, so dir must stay first
  // and root must come before own.
  TempDir dir;
  std::string root = dir.sub("repo");
  std::string own = root + "/.halcyra/workspace.json";
  std::string shared = dir.path + "/local-configuration/.halcyra/workspace.json";
};

// The id is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
std::string manifestFor(const std::string& projectID) { return R"({"project": {"id": ")" + projectID + R"("}})"; }

TEST(FindWorkspaceManifest, CandidatesInOrder) {
  {
    // Both candidates exist here, and the project id tells which one was read: the repository's
    // own file comes before the shared one.
    Workspace w;
    writeFile(w.own, manifestFor("own"));
    writeFile(w.shared, manifestFor("shared"));
    auto m = FindWorkspaceManifest(w.root);
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(m->Project.ID, "own");
  }
  {
    Workspace w;
    writeFile(w.shared, manifestFor("shared"));
    auto m = FindWorkspaceManifest(w.root);
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(m->Project.ID, "shared");
  }
  {
    // A first candidate that cannot be read is passed over.
    Workspace w;
    // A directory in place of the file makes the path exist while reading it as a file fails.
    std::filesystem::create_directories(w.own);
    writeFile(w.shared, manifestFor("shared"));
    auto m = FindWorkspaceManifest(w.root);
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(m->Project.ID, "shared");
  }
}

TEST(FindWorkspaceManifest, Failures) {
  {
    Workspace w;
    auto m = FindWorkspaceManifest(w.root);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message, "workspace manifest not found");
  }
  {
    // A malformed first candidate ends the search.
    Workspace w;
    // The valid shared manifest would be found if the search went on. A parse error therefore
    // stops the search, while a read error does not.
    writeFile(w.own, "{not json");
    writeFile(w.shared, manifestFor("shared"));
    auto m = FindWorkspaceManifest(w.root);
    ASSERT_FALSE(m.has_value());
    // The offset counts from 0 and the column from 1: in "{not json" the letter o is at offset 2,
    // column 3, and '{no' is the text read up to there.
    EXPECT_EQ(m.error().message,
              "parse workspace manifest: invalid JSON at offset 2 (line 1, column 3): invalid literal; last read: "
              "'{no'; expected string literal");
  }
  {
    Workspace w;
    // Only the second candidate exists, and its type error gets the same "parse workspace
    // manifest" prefix as a syntax error.
    writeFile(w.shared, R"({"categories": "none"})");
    auto m = FindWorkspaceManifest(w.root);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message,
              "parse workspace manifest: json: cannot unmarshal string into field categories of type []object");
  }
}

TEST(GitopsStub, OnlyForTheGitopsDirectory) {
  TempDir ws;
  // The manifest is present for all the calls below, so the three refusals come from the directory
  // name alone: another name, a longer name with the same start, and different letter case.
  writeFile(ws.path + "/local-configuration/.halcyra/workspace.json", manifestFor("p-42"));
  EXPECT_FALSE(gitopsRunLocalStub(ws.sub("demo-backend")).has_value());
  EXPECT_FALSE(gitopsRunLocalStub(ws.sub("gitops-configuration-old")).has_value());
  EXPECT_FALSE(gitopsRunLocalStub(ws.sub("GitOps-Configuration")).has_value());

  auto stub = gitopsRunLocalStub(ws.sub("gitops-configuration"));
  ASSERT_TRUE(stub.has_value());
  EXPECT_EQ(stub->Version, 1);
  // This value can only come from the manifest above, which is found in the sibling directory
  // local-configuration and holds nothing but the id.
  EXPECT_EQ(stub->ProjectID, "p-42");
  EXPECT_EQ(stub->RepoID, "gitops-configuration");
  EXPECT_EQ(stub->DisplayName, "GitOps Configuration");
  EXPECT_EQ(stub->Category, "gitops");
  EXPECT_EQ(stub->TechStack, "gitops");
  EXPECT_EQ(stub->ports.Web, 0);
  EXPECT_FALSE(stub->whitelabel.Enabled);
  EXPECT_FALSE(stub->Mobile || stub->Backend || stub->Expo);
  EXPECT_TRUE(stub->EnvFiles.empty());
  EXPECT_TRUE(stub->Precommit.ProtectedGlobs.empty());
}

TEST(GitopsStub, ProjectIDFallsBackToTheRepositoryName) {
  // The four cases are no file, no project, an empty id and malformed JSON. The last is an error
  // for FindWorkspaceManifest, yet the stub is still produced, with the directory name as project
  // id.
  const char* manifests[] = {nullptr, "{}", R"({"project": {"id": ""}})", "{broken"};
  for (const char* content : manifests) {
    TempDir ws;
    if (content) writeFile(ws.path + "/local-configuration/.halcyra/workspace.json", content);
    auto stub = gitopsRunLocalStub(ws.sub("gitops-configuration"));
    ASSERT_TRUE(stub.has_value());
    EXPECT_EQ(stub->ProjectID, "gitops-configuration") << (content ? content : "no manifest");
  }
}

TEST(GitopsStub, LastElementByTheSystemsSeparators) {
  // The style is passed in, so Windows paths can be checked on any host.
  EXPECT_TRUE(IsGitopsRoot("C:\\work\\gitops-configuration", PathStyle::windows));
  EXPECT_TRUE(IsGitopsRoot("C:/work/gitops-configuration", PathStyle::windows));
  EXPECT_TRUE(IsGitopsRoot("C:/work\\gitops-configuration", PathStyle::windows));
  EXPECT_TRUE(IsGitopsRoot("/work/gitops-configuration/", PathStyle::posix));
  // Under posix rules a backslash is an ordinary character, so the last element is the whole of
  // x\gitops-configuration.
  EXPECT_FALSE(IsGitopsRoot("/work/x\\gitops-configuration", PathStyle::posix));
  EXPECT_FALSE(IsGitopsRoot("C:/gitops-configuration/sub", PathStyle::windows));
}

TEST(FindRepoInManifest, Lookup) {
  auto m = ParseWorkspaceManifest(kManifest);
  ASSERT_TRUE(m.has_value());
  // In these rows the last element of root is matched against relativePath and id:
  // C:/w\web-checkout under Windows rules gives web-checkout, the relativePath of Demo Web.
  struct Case {
    std::string root;
    PathStyle style;
    std::string wantDisplayName;  // empty: none
  } cases[] = {
      {"/w/demo-backend", PathStyle::posix, "Demo API"},  // the earlier category wins
      {"/w/web-checkout", PathStyle::posix, "Demo Web"},
      {"/w/demo-web", PathStyle::posix, "Demo Web"},  // by id
      {"/w/r-home", PathStyle::posix, "Homepage"},
      {"/w/Demo-Web", PathStyle::posix, ""},  // case-sensitive
      {"/w/unknown", PathStyle::posix, ""},
      {"C:\\w\\demo-web", PathStyle::windows, "Demo Web"},
      {"C:/w\\web-checkout", PathStyle::windows, "Demo Web"},
  };
  for (const auto& c : cases) {
    auto repo = FindRepoInManifest(*m, c.root, c.style);
    // A missing repository is turned into an empty string, so rows with an empty wantDisplayName
    // expect no match.
    EXPECT_EQ(repo ? repo->DisplayName : "", c.wantDisplayName) << c.root;
  }
  EXPECT_FALSE(FindRepoInManifest(std::nullopt, "/w/demo-backend").has_value());
}

TEST(FindRepoInManifest, FirstMatchInVisitingOrder) {
  // An id match in an earlier repository wins over a path match later on.
  auto m = ParseWorkspaceManifest(R"({"categories": [{"repositories": [
      {"id": "shop", "displayName": "By id", "relativePath": "elsewhere"},
      {"id": "r-2", "displayName": "By path", "relativePath": "shop"}]}]})");
  ASSERT_TRUE(m.has_value());
  // Both repositories match "shop", the first by id and the second by path. Testing all paths
  // before any id would return "By path".
  auto repo = FindRepoInManifest(*m, "/w/shop", PathStyle::posix);
  ASSERT_TRUE(repo.has_value());
  EXPECT_EQ(repo->DisplayName, "By id");
}

TEST(FormatWorkspace, List) {
  auto m = ParseWorkspaceManifest(kManifest);
  ASSERT_TRUE(m.has_value());
  // The bytes E2 86 92 are the UTF-8 form of the right arrow. A category prints as [id] label, a
  // repository as name (id), arrow, relativePath and the techStack id in brackets.
  EXPECT_EQ(FormatWorkspaceList(*m),
            "[backend] Backend\n"
            "  - Demo API (r-api) \xE2\x86\x92 demo-backend [nestjs]\n"
            "[web] Web\n"
            "  - Demo Web (demo-web) \xE2\x86\x92 web-checkout [nextjs]\n"
            "  - Homepage (r-home) \xE2\x86\x92 demo-backend [hugo]\n");
  EXPECT_EQ(FormatWorkspaceList(WorkspaceManifest{}), "");
  // A category without repositories still gets its heading line.
  auto emptyCategory = ParseWorkspaceManifest(R"({"categories": [{"id": "apps", "label": "Apps"}]})");
  ASSERT_TRUE(emptyCategory.has_value());
  EXPECT_EQ(FormatWorkspaceList(*emptyCategory), "[apps] Apps\n");
}

TEST(FormatWorkspace, Info) {
  Context ctx;
  ctx.Root = "/w/web-checkout";
  ctx.Config.ProjectID = "p-demo";
  ctx.Config.DisplayName = "Web (own name)";
  ctx.Config.TechStack = "nextjs";
  const std::string head =
      "Repo root: /w/web-checkout\n"
      "Project: p-demo (Web (own name))\n"
      "Tech stack: nextjs\n";
  // No manifest is set yet, so there is no Workspace line.
  EXPECT_EQ(FormatWorkspaceInfo(ctx), head);

  auto m = ParseWorkspaceManifest(kManifest);
  ASSERT_TRUE(m.has_value());
  // The Workspace line takes its names from the manifest, Demo Project / Demo Web, while the
  // Project line keeps the name from Config.
  ctx.Manifest = *m;
  EXPECT_EQ(FormatWorkspaceInfo(ctx), head + "Workspace: Demo Project / Demo Web\n");

  // The manifest stays set, but no repository matches this root, so the Workspace line is dropped
  // again.
  ctx.Root = "/w/not-listed";
  EXPECT_EQ(FormatWorkspaceInfo(ctx),
            "Repo root: /w/not-listed\nProject: p-demo (Web (own name))\nTech stack: nextjs\n");
}

TEST(GitRoot, RealRepository) {
  TempDir repo;
  test::gitInit(repo.path);
  auto root = GitRoot(repo.sub("src/deep"));
  ASSERT_TRUE(root.has_value()) << root.error().message;
  // git prints the top level with symbolic links resolved, so repo.path must already be in that
  // form.
  EXPECT_EQ(*root, repo.path);
}

TEST(GitRoot, OutsideARepository) {
  TempDir outside;
  executil::Options o;
  o.dir = outside.path;
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::capture;
  // git is called directly first, because the expected message below contains its error output;
  // that keeps git's own wording out of the test.
  auto direct = executil::Run("git", {"rev-parse", "--show-toplevel"}, o);
  ASSERT_TRUE(direct.has_value());
  ASSERT_EQ(direct->status, 128) << "the temporary directory must not be inside a repository";

  auto root = GitRoot(outside.path);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message, "not inside a git repository: exit status 128: " + direct->err);
}

#ifndef _WIN32
// Points PATH somewhere else for the length of a test.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(GitRoot, GitMissing) {
  TempDir empty;
  // With only an empty folder in PATH, git cannot be started at all, so the message carries the
  // exec error and no exit status.
  ScopedPath path(empty.path);
  auto root = GitRoot(empty.path);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message, "not inside a git repository: exec: \"git\": executable file not found in $PATH");
}

TEST(GitRoot, OnlyLineEndsAreTrimmed) {
  // The left strings are printf formats for the shell script, which turns \r, \n and \t into
  // characters, so they must not contain a percent sign or a single quote. In the first row the
  // trailing \r\n\n goes, but the space and tab before it stay.
  const std::pair<const char*, const char*> cases[] = {
      {"/w/repo \\t\\r\\n\\n", "/w/repo \t"},
      {"/w/repo\\r\\n", "/w/repo"},
      {"  /w/repo", "  /w/repo"},
  };
  for (const auto& [printed, want] : cases) {
    TempDir bin;
    writeFile(
        bin.path + "/git",
        std::string("#!/bin/sh\n# Stands in for git: prints a fixed top-level directory.\nprintf '") + printed + "'\n");
    std::filesystem::permissions(bin.path + "/git", std::filesystem::perms::owner_all);
    // The script still runs with this PATH, since its interpreter is named by an absolute path.
    ScopedPath path(bin.path);
    auto root = GitRoot(bin.path);
    ASSERT_TRUE(root.has_value()) << root.error().message;
    EXPECT_EQ(*root, want);
  }
}

TEST(GitRoot, NothingButLineEnds) {
  TempDir bin;
  // Trimming "\r\n\n" leaves nothing. The script exits with success, yet an empty root is reported
  // as an error and not returned as a path.
  writeFile(bin.path + "/git", "#!/bin/sh\n# Stands in for git: prints only line ends.\nprintf '\\r\\n\\n'\n");
  std::filesystem::permissions(bin.path + "/git", std::filesystem::perms::owner_all);
  ScopedPath path(bin.path);
  auto root = GitRoot(bin.path);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message, "git root is empty");
}
#endif

}  // namespace
}  // namespace velk::repo
