// secrets in process: the refusals that come before any login or sops run,
// and the file completion, all from the host's working directory.
#include <gtest/gtest.h>

#include "cmd_test_util.h"

namespace velk::test {
namespace {

namespace fs = std::filesystem;

const std::string kDash = "\u2014";

// A GitOps repository as the host's working directory, with one
// environment's files.
std::string gitopsHere(FakeHost& host) {
  // The empty JSON means that no run-local.json is written. The folder name and the two files
  // below are what sets this repository apart.
  std::string root = repoHere(host, "", "gitops-configuration");
  writeFile(root + "/configurations/dev/custom.yaml", "a: 1\n");
  // The managed file of the pair: edit refuses it, while custom.yaml is the one meant for changes
  // by hand.
  writeFile(root + "/configurations/dev/generated.yaml", "replicas: 2\n");
  return root;
}

// A path as the refusals show it: with the system's own separators.
std::string shown(const std::string& path) { return fs::path(path).make_preferred().string(); }

TEST(SecretsHandler, EditRefusesTheManagedFile) {
  FakeHost host;
  std::string root = gitopsHere(host);
  auto r = execute(host, {"secrets", "edit", "configurations/dev/generated.yaml"});
  // The argument is relative, but the refusal shows the full path below the repository root.
  EXPECT_EQ(r.err, kDie + shown(root + "/configurations/dev/generated.yaml") + " is managed by the Halcyra " + kDash +
                       " use custom.yaml for manual secret overrides\n");
  EXPECT_EQ(r.status, 1);
  // The file is refused before anything is run through the host's runner.
  EXPECT_TRUE(host.runs.calls().empty());
}

TEST(SecretsHandler, AMissingFileIsRefusedBeforeAnyLogin) {
  for (const char* command : {"edit", "view"}) {
    FakeHost host;
    gitopsHere(host);
    auto r = execute(host, {"secrets", command, "configurations/dev/nope.yaml"});
    // Here the path is shown as it was typed, not resolved against the root.
    EXPECT_EQ(r.err, kDie + "file not found: configurations/dev/nope.yaml\n") << command;
    EXPECT_EQ(r.status, 1);
  }
}

TEST(SecretsHandler, FilesAreFoundFromASubdirectoryOfTheHostsWorkingDirectory) {
  FakeHost host;
  std::string root = gitopsHere(host);
  // Moves the host down after the repository is made. The argument still counts from the root:
  // taken from this folder it would mean configurations/dev/configurations/dev/generated.yaml,
  // which does not exist.
  host.cwd = root + "/configurations/dev";
  auto r = execute(host, {"secrets", "edit", "configurations/dev/generated.yaml"});
  EXPECT_EQ(r.err.rfind(kDie + shown(root + "/configurations/dev/generated.yaml") + " is managed", 0), 0u) << r.err;
}

#ifndef _WIN32
// A symbolic link needs a privilege on Windows that a test run does not have.
TEST(SecretsHandler, ALinkLeadingOutOfTheRepositoryIsRefused) {
  FakeHost host;
  std::string root = gitopsHere(host);
  // The target lies beside the repository and does exist, so the refusal is about where the link
  // leads and not about a missing file.
  std::string outside = host.scratch() + "/elsewhere/custom.yaml";
  writeFile(outside, "b: 2\n");
  std::string link = root + "/configurations/dev/linked.yaml";
  fs::create_symlink(outside, link);
  auto r = execute(host, {"secrets", "edit", "configurations/dev/linked.yaml"});
  // The link and the root appear as they were given, but the target is fully resolved. canonical
  // matters where the scratch folder itself lies behind a link, as temporary folders do on macOS.
  EXPECT_EQ(r.err, kDie + "refusing " + link + ": it leads to " + fs::canonical(outside).string() + ", outside " +
                       root + "\n");
  EXPECT_EQ(r.status, 1);
}
#endif

TEST(SecretsHandler, CompletionOffersTheFilesOfTheHostsRepository) {
  FakeHost host;
  gitopsHere(host);
  // view only reads, so the managed file is offered as well.
  EXPECT_EQ(execute(host, {"__completeNoDesc", "secrets", "view", ""}).out,
            "configurations/dev/custom.yaml\nconfigurations/dev/generated.yaml\n");
}

TEST(SecretsHandler, CompletionLeavesTheManagedFileOutAndTakesOneFileWhereOneIsTaken) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The empty last argument is the word being completed. For edit and repair it offers custom.yaml
  // alone. Once a file stands before it, as in the edit and encrypt cases, nothing more is
  // offered.
  for (const auto& c : std::vector<Case>{
           {{"__completeNoDesc", "secrets", "edit", ""}, "configurations/dev/custom.yaml\n"},
           {{"__completeNoDesc", "secrets", "edit", "configurations/dev/custom.yaml", ""}, ""},
           {{"__completeNoDesc", "secrets", "repair", ""}, "configurations/dev/custom.yaml\n"},
           {{"__completeNoDesc", "secrets", "encrypt", "configurations/dev/custom.yaml", ""}, ""},
       }) {
    FakeHost host;
    gitopsHere(host);
    // The command and the number of arguments together name the failing case: edit appears twice,
    // with four arguments and with five.
    EXPECT_EQ(execute(host, c.args).out, c.out) << c.args[2] << " " << c.args.size();
  }
}

TEST(SecretsHandler, CompletionOutsideARepositoryOffersNothing) {
  FakeHost host;
  auto r = execute(host, {"__completeNoDesc", "secrets", "view", ""});
  EXPECT_EQ(r.out, "");
  // Completion stays quiet outside a repository and ends with 0, so a shell asking for suggestions
  // just gets none.
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace velk::test
