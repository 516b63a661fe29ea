// workspace list and info in process: the repository is found from the
// host's working directory, and nothing is started through the runner.
#include <gtest/gtest.h>

#include "cmd_test_util.h"

namespace velk::test {
namespace {

// The UTF-8 bytes of the rightwards arrow U+2192, written as escapes so the expected output does
// not depend on the source file's encoding.
const std::string kArrow = "\xE2\x86\x92";

// The ids "p-demo" and "r-web" must stay equal to those in kRunLocal. The project name "Demo Shop"
// appears here alone, so output that shows it must have come from the manifest.
const char* kManifest = R"({
  "project": {"id": "p-demo", "name": "Demo Shop"},
  "categories": [
    {"id": "web", "label": "Web", "repositories": [
      {"id": "r-web", "displayName": "Demo Web", "relativePath": "demo-web", "techStack": {"id": "nextjs"}}]}
  ]
})";

const char* kRunLocal =
    R"({"version": 1, "projectId": "p-demo", "repoId": "r-web", "displayName": "Demo Web", "category": "web",)"
    R"( "techStack": "nextjs", "ports": {"web": 3000}})";

TEST(WorkspaceHandler, ListReadsTheManifestBesideTheRepository) {
  FakeHost host;
  repoHere(host, kRunLocal, "demo-web");
  writeFile(host.scratch() + "/local-configuration/.halcyra/workspace.json", kManifest);
  auto r = execute(host, {"workspace", "list"});
  // One heading per category, then one line per repository: display name, id, relative path and
  // the id inside techStack.
  EXPECT_EQ(r.out, "[web] Web\n  - Demo Web (r-web) " + kArrow + " demo-web [nextjs]\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(host.runs.calls().empty());
}

TEST(WorkspaceHandler, InfoFromASubdirectoryOfTheHostsWorkingDirectory) {
  FakeHost host;
  std::string root = repoHere(host, kRunLocal, "demo-web");
  writeFile(host.scratch() + "/local-configuration/.halcyra/workspace.json", kManifest);
  // The working directory moves below the root, so info has to climb to find the repository, and
  // it still prints the root.
  host.cwd = root + "/src";
  std::filesystem::create_directories(host.cwd);
  auto r = execute(host, {"workspace", "info"});
  EXPECT_EQ(r.out, "Repo root: " + root +
                       "\nProject: p-demo (Demo Web)\nTech stack: nextjs\nWorkspace: Demo Shop / Demo Web\n");
  EXPECT_EQ(r.status, 0);
}

// The repository itself is found here, so the missing manifest ends with status 1; status 2 is
// kept for a repository that cannot be located.
TEST(WorkspaceHandler, ListWithoutAManifestIsRefused) {
  FakeHost host;
  repoHere(host, kRunLocal);
  auto r = execute(host, {"workspace", "list"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kDie + "workspace.json not found\n");
  EXPECT_EQ(r.status, 1);
}

TEST(WorkspaceHandler, OutsideARepositoryEndsWithStatusTwo) {
  for (const char* sub : {"list", "info"}) {
    FakeHost host;
    auto r = execute(host, {"workspace", sub});
    // rfind with position 0 is a prefix test, which leaves the rest of the message free.
    EXPECT_EQ(r.err.rfind(kNotARepository, 0), 0u) << r.err;
    EXPECT_EQ(r.status, 2) << sub;
  }
}

TEST(WorkspaceHandler, AWorkingDirectoryThatCannotBeDeterminedEndsWithStatusTwo) {
  FakeHost host;
  host.cwdFailure = "no such file or directory";
  auto r = execute(host, {"workspace", "info"});
  EXPECT_EQ(r.err, kDie + "getwd: no such file or directory\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace velk::test
