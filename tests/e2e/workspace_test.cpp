// `workspace list` and `workspace info` as a user meets them: real git
// repositories side by side in a workspace directory, the built binary, exact
// output and exit statuses.
#include <gtest/gtest.h>

#include "executil/executil.h"
#include "support/console_lines.h"
#include "support/support.h"

namespace velk::test {
namespace {

// Written as escaped bytes, so the expected text does not depend on how the compiler encodes
// string literals.
const std::string kArrow = "\xE2\x86\x92";

// The arguments are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes. The project id is fixed at p-demo, which lets a test tell this file's id from a
// manifest's: see the tests whose manifest says p-42.
std::string runLocal(const std::string& repoID, const std::string& displayName, const std::string& techStack) {
  return R"({"version": 1, "projectId": "p-demo", "repoId": ")" + repoID + R"(", "displayName": ")" + displayName +
         R"(", "category": "web", "techStack": ")" + techStack + R"(", "ports": {"web": 3000}})";
}

// A workspace directory; repositories are real git repositories inside it.
struct Workspace {
  TempDir dir;

  // Leaves the repository without a run-local file, the state the missing-file cases need.
  std::string repo(const std::string& name) {
    std::string root = dir.sub(name);
    gitInit(root);
    return root;
  }

  // The content is written as given, not checked, so tests can pass cut-off or wrongly typed JSON.
  std::string repo(const std::string& name, const std::string& runLocalJSON) {
    std::string root = repo(name);
    writeFile(root + "/.halcyra/run-local.json", runLocalJSON);
    return root;
  }

  // The manifest goes into a sibling of the repositories, under the same workspace directory. That
  // directory is not made a git repository here.
  void sharedManifest(const std::string& content) {
    writeFile(dir.path + "/local-configuration/.halcyra/workspace.json", content);
  }
};

// The command starts in dir, which decides the repository it sees; env is passed on through the
// options and is empty by default.
Run velkIn(const std::string& dir, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {}) {
  VelkEnv opts;
  opts.cwd = dir;
  opts.env = env;
  return runVelk(args, opts);
}

// Compares whole streams, not fragments, so one extra line fails the test. The checks are EXPECT,
// so a wrong status does not hide the output that explains it. Failures are reported at these
// lines, which is why tests that loop over cases add a SCOPED_TRACE.
void expectRun(const Run& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

// Tests that use this create at most the demo-web repository, whose directory name equals the
// relativePath of r-web. Changing that path, an id or a label changes the expected output below.
const char* kDemoManifest = R"({
  "version": 1,
  "project": {"id": "p-demo", "name": "Demo Shop"},
  "organization": {"id": "org-demo", "slug": "demo-org"},
  "halcyra": {"backendUrl": "http://127.0.0.1:8080"},
  "categories": [
    {"id": "backend", "label": "Backend", "repositories": [
      {"id": "r-api", "displayName": "Demo API", "relativePath": "demo-backend", "techStack": {"id": "nestjs"}}]},
    {"id": "web", "label": "Web", "repositories": [
      {"id": "r-web", "displayName": "Demo Web", "relativePath": "demo-web", "techStack": {"id": "nextjs"}},
      {"id": "r-home", "displayName": "Demo Homepage", "relativePath": "demo-homepage", "techStack": {"id": "hugo"}}]}
  ]
})";

// Only demo-web exists on disk, yet all three entries are expected: the list comes from the
// manifest, in its order, with backend before web.
TEST(WorkspaceCommands, ListFromTheSharedManifest) {
  Workspace w;
  w.sharedManifest(kDemoManifest);
  std::string root = w.repo("demo-web", runLocal("r-web", "Demo Web", "nextjs"));
  expectRun(velkIn(root, {"workspace", "list"}),
            "[backend] Backend\n"
            "  - Demo API (r-api) " +
                kArrow +
                " demo-backend [nestjs]\n"
                "[web] Web\n"
                "  - Demo Web (r-web) " +
                kArrow +
                " demo-web [nextjs]\n"
                "  - Demo Homepage (r-home) " +
                kArrow + " demo-homepage [hugo]\n",
            "", 0);
}

TEST(WorkspaceCommands, OwnManifestComesFirst) {
  Workspace w;
  w.sharedManifest(kDemoManifest);
  std::string root = w.repo("demo-web", runLocal("r-web", "Demo Web", "nextjs"));
  // The own category has no repositories, so its heading is the whole output. Any line from the
  // shared manifest would show that the two had been merged.
  writeFile(root + "/.halcyra/workspace.json",
            R"({"categories": [{"id": "own", "label": "Own", "repositories": []}]})");
  expectRun(velkIn(root, {"workspace", "list"}), "[own] Own\n", "", 0);
}

TEST(WorkspaceCommands, InfoFromASubDirectoryNamesTheTopLevel) {
  Workspace w;
  w.sharedManifest(kDemoManifest);
  // The display name differs from the manifest's on purpose: the Project line must show this one,
  // while the Workspace line must show Demo Web from the manifest.
  std::string root = w.repo("demo-web", runLocal("r-web", "Web (own description)", "nextjs"));
  std::string deep = w.dir.sub("demo-web/src/components");
  expectRun(velkIn(deep, {"workspace", "info"}),
            "Repo root: " + root +
                "\n"
                "Project: p-demo (Web (own description))\n"
                "Tech stack: nextjs\n"
                "Workspace: Demo Shop / Demo Web\n",
            "", 0);
}

TEST(WorkspaceCommands, GitopsRepositoryGetsTheStub) {
  const char* manifest = R"({"project": {"id": "p-42", "name": "Project 42"}, "categories": [
      {"id": "ops", "label": "Ops", "repositories": [
        {"id": "r-ops", "displayName": "GitOps", "relativePath": "gitops-configuration"}]}]})";
  // Without a run-local file, and with a malformed one.
  const char* runLocalFiles[] = {nullptr, "{\"techStack\": ", R"({"ports": {"web": "3000"}})"};
  // In the last case the JSON is well formed, but the port is a string where a number is expected.
  // All three cases must give the same output, with the project id p-42 taken from the manifest.
  for (const char* content : runLocalFiles) {
    SCOPED_TRACE(content ? content : "no run-local.json");
    Workspace w;
    w.sharedManifest(manifest);
    // The null pointer has to select the overload without content, because building a std::string
    // from null is undefined.
    std::string root = content ? w.repo("gitops-configuration", content) : w.repo("gitops-configuration");
    expectRun(velkIn(root, {"workspace", "info"}),
              "Repo root: " + root +
                  "\n"
                  "Project: p-42 (GitOps Configuration)\n"
                  "Tech stack: gitops\n"
                  "Workspace: Project 42 / GitOps\n",
              "", 0);
  }
}

// The repository's own file wins over the manifest: the id shown is p-demo, not p-42, and the name
// is Ops instead of the stub's GitOps Configuration. This manifest has no project name and no
// categories, and no Workspace line is expected.
TEST(WorkspaceCommands, GitopsRepositoryWithItsOwnFileUsesIt) {
  Workspace w;
  w.sharedManifest(R"({"project": {"id": "p-42"}})");
  std::string root = w.repo("gitops-configuration", runLocal("r-ops", "Ops", "gitops"));
  expectRun(velkIn(root, {"workspace", "info"}), "Repo root: " + root + "\nProject: p-demo (Ops)\nTech stack: gitops\n",
            "", 0);
}

// The same three kinds of input that a gitops-configuration repository tolerates. Here both
// commands must stop with status 2 and print nothing to standard output, although a valid shared
// manifest lists the repository.
TEST(WorkspaceCommands, UnloadableRunLocalElsewhereIsFatal) {
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, kDie + "missing .halcyra/run-local.json \u2014 re-deploy the Halcyra project or run terraform "
                       "apply\n"},
      {"{\"techStack\": ", kDie + "parse .halcyra/run-local.json: unexpected end of JSON input\n"},
      {R"({"ports": {"web": "3000"}})",
       kDie + "parse .halcyra/run-local.json: json: cannot unmarshal string into field ports.web of type "
              "int\n"},
  };
  for (const auto& [content, err] : cases) {
    SCOPED_TRACE(content ? content : "no run-local.json");
    Workspace w;
    w.sharedManifest(kDemoManifest);
    std::string root = content ? w.repo("demo-web", content) : w.repo("demo-web");
    expectRun(velkIn(root, {"workspace", "info"}), "", err, 2);
    expectRun(velkIn(root, {"workspace", "list"}), "", err, 2);
  }
}

// The directory shop-web equals the entry's id, while the entry's relativePath is web and the
// run-local repoId is r-web. So the match can only come from comparing the directory name with the
// id.
TEST(WorkspaceCommands, InfoFindsTheRepositoryById) {
  Workspace w;
  w.sharedManifest(R"({"project": {"name": "Demo Shop"}, "categories": [{"repositories": [
      {"id": "shop-web", "displayName": "Shop Web", "relativePath": "web"}]}]})");
  std::string root = w.repo("shop-web", runLocal("r-web", "Demo Web", "nextjs"));
  expectRun(
      velkIn(root, {"workspace", "info"}),
      "Repo root: " + root + "\nProject: p-demo (Demo Web)\nTech stack: nextjs\nWorkspace: Demo Shop / Shop Web\n", "",
      0);
}

// The second entry matches the directory demo-web by both id and path, the first by path alone.
// The first is still expected, so an id match does not outrank an earlier path match.
TEST(WorkspaceCommands, SamePathTwiceNamesTheEarlierCategory) {
  Workspace w;
  w.sharedManifest(R"({"project": {"name": "Demo Shop"}, "categories": [
      {"id": "first", "repositories": [{"id": "a", "displayName": "First Entry", "relativePath": "demo-web"}]},
      {"id": "second", "repositories": [{"id": "demo-web", "displayName": "Second Entry", "relativePath": "demo-web"}]}
  ]})");
  std::string root = w.repo("demo-web", runLocal("r-web", "Demo Web", "nextjs"));
  expectRun(
      velkIn(root, {"workspace", "info"}),
      "Repo root: " + root + "\nProject: p-demo (Demo Web)\nTech stack: nextjs\nWorkspace: Demo Shop / First Entry\n",
      "", 0);
}

// A broken own manifest does not fall back to the valid shared one: list fails just as it does
// with no manifest, and info loses its Workspace line.
TEST(WorkspaceCommands, MalformedOwnManifestIsNotSkipped) {
  Workspace w;
  w.sharedManifest(kDemoManifest);
  std::string root = w.repo("demo-web", runLocal("r-web", "Demo Web", "nextjs"));
  writeFile(root + "/.halcyra/workspace.json", "{\"categories\": [");
  expectRun(velkIn(root, {"workspace", "list"}), "", kDie + "workspace.json not found\n", 1);
  // info goes on without a manifest.
  expectRun(velkIn(root, {"workspace", "info"}),
            "Repo root: " + root + "\nProject: p-demo (Demo Web)\nTech stack: nextjs\n", "", 0);
}

// The run-local file is valid, so the missing manifest is the only cause; it ends with status 1,
// whereas an unloadable run-local file gives 2.
TEST(WorkspaceCommands, NoManifestAtAll) {
  Workspace w;
  std::string root = w.repo("demo-web", runLocal("r-web", "Demo Web", "nextjs"));
  expectRun(velkIn(root, {"workspace", "list"}), "", kDie + "workspace.json not found\n", 1);
}

// An empty categories array and an absent one are treated alike: a manifest was found, so the run
// succeeds with no output.
TEST(WorkspaceCommands, EmptyCategoriesPrintNothing) {
  const char* manifests[] = {R"({"project": {"id": "p-demo"}, "categories": []})", R"({"project": {"id": "p-demo"}})"};
  for (const char* manifest : manifests) {
    SCOPED_TRACE(manifest);
    Workspace w;
    w.sharedManifest(manifest);
    std::string root = w.repo("demo-web", runLocal("r-web", "Demo Web", "nextjs"));
    expectRun(velkIn(root, {"workspace", "list"}), "", "", 0);
  }
}

TEST(WorkspaceCommands, OutsideAGitRepository) {
  TempDir outside;
  executil::Options o;
  o.dir = outside.path;
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::capture;
  // Git is run directly first, because its wording varies with version and language; the expected
  // message is then built from what this machine's git printed.
  auto git = executil::Run("git", {"rev-parse", "--show-toplevel"}, o);
  ASSERT_TRUE(git.has_value());
  // Inside a repository git would exit with 0, and the message built below would be meaningless.
  ASSERT_EQ(git->status, 128) << "the temporary directory must not be inside a repository";
  ASSERT_FALSE(git->err.empty());

  const std::string err = kDie + "not inside a git repository: exit status 128: " + git->err + "\n";
  expectRun(velkIn(outside.path, {"workspace", "info"}), "", err, 2);
  expectRun(velkIn(outside.path, {"workspace", "list"}), "", err, 2);
}

#ifndef _WIN32
// A working directory removed under the shell: every command that needs it
// says so in the system's lower-case words and ends with status 2.
TEST(WorkspaceCommands, DeletedWorkingDirectory) {
  TempDir home;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"workspace", "info"}, {"workspace", "list"}, {"ports"}, {"secrets", "login"}}) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    // A new parent for each command, since the shell removes the directory inside it.
    TempDir parent;
    std::string gone = parent.sub("gone");
    executil::Options o;
    o.extraEnv = velkEnvironment(VelkEnv{}, home.path);
    o.in = executil::Stdin::null;
    o.out = executil::Stream::capture;
    o.err = executil::Stream::capture;
    // A process cannot be started in a directory that is already gone, so a shell enters it,
    // removes it and then becomes velk. "sh" fills $0, gone is $1 and the binary $2; after shift,
    // "$@" is the binary and its arguments. With exec, the status is velk's own, and the && chain
    // keeps velk from running if an earlier step fails.
    std::vector<std::string> shArgs = {"-c", R"(cd "$1" && rmdir "$1" && shift && exec "$@")", "sh", gone,
                                       velkBinary()};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    auto r = executil::Run("sh", shArgs, o);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, kDie + "getwd: no such file or directory\n");
    EXPECT_EQ(r->status, 2);
  }
}

TEST(WorkspaceCommands, GitCannotBeStarted) {
  Workspace w;
  std::string root = w.repo("demo-web", runLocal("r-web", "Demo Web", "nextjs"));
  // An empty directory as the whole PATH makes the lookup of git fail. The repository was set up
  // before this and the override goes only to the velk run, so git still works for the test
  // itself.
  TempDir emptyPath;
  expectRun(velkIn(root, {"workspace", "info"}, {{"PATH", emptyPath.path}}), "",
            kDie + "not inside a git repository: exec: \"git\": executable file not found in $PATH\n", 2);
}
#endif

}  // namespace
}  // namespace velk::test
