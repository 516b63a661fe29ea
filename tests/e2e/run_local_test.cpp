// run-local as a user meets it before anything starts: its help adjusted to
// the repository and its argument errors.
#include <gtest/gtest.h>

#include "console_lines.h"
#include "support.h"

namespace velk::test {
namespace {

// Temporary git repository whose run-local.json is the only input that differs between tests. The
// object has to stay alive while velk runs, because its directory is passed as the working
// directory.
struct Repo {
  TempDir dir;
  explicit Repo(const std::string& runLocalJson) {
    gitInit(dir.path);
    writeFile(dir.path + "/.halcyra/run-local.json", runLocalJson);
  }
};

// Second usage block that velk prints after the repository-specific help. It has no variation row,
// so the per-variant test spells out its own block, where the wider flag also shifts the help
// column.
const std::string kPlainUsage =
    "Usage:\n"
    "  velk run-local [target] [device] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for run-local\n";

TEST(RunLocalHelp, OutsideARepositoryShowsThePlainHelp) {
  TempDir outside;
  auto r = runVelk({"run-local", "--help"}, {.cwd = outside.path});
  EXPECT_EQ(r.status, 0);
  // Compared in full, so column padding counts: "-h, --help" is padded to line up with the longer
  // "-v, --variation string".
  EXPECT_EQ(r.out,
            "Start the local development server for the current repository\n\n"
            "Usage:\n"
            "  velk run-local [target] [device] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help               help for run-local\n"
            "  -v, --variation string   Whitelabel variation id\n");
}

TEST(RunLocalHelp, BackendWithoutVariantsHidesTheVariationFlag) {
  Repo repo(R"({"category":"backend","techStack":"nestjs"})");
  auto r = runVelk({"run-local", "--help"}, {.cwd = repo.dir.path});
  EXPECT_EQ(r.status, 0);
  // The adjusted usage line drops [target] and [device], while the plain block after it still
  // lists them.
  EXPECT_EQ(r.out,
            "Start the local development server for the current repository\n\nUsage:\n  velk run-local\n\n"
            "Flags:\n  -h, --help   help for run-local\n\n" +
                kPlainUsage);
  auto viaHelp = runVelk({"help", "run-local"}, {.cwd = repo.dir.path});
  EXPECT_EQ(viaHelp.out, r.out);
}

TEST(RunLocalHelp, PerVariantRepositoryShowsTheVariationFlag) {
  Repo repo(R"({"category":"web","techStack":"nextjs","whitelabel":{"enabled":true,"perVariant":true}})");
  auto r = runVelk({"run-local", "-h"}, {.cwd = repo.dir.path});
  EXPECT_EQ(r.status, 0);
  // The first block keeps three spaces after each flag, unaligned, and only the second block lines
  // its columns up. A substring search leaves the text before these flags unchecked.
  EXPECT_NE(r.out.find("  -h, --help   help for run-local\n  -v, --variation string   Whitelabel variation id\n\n"
                       "Usage:\n  velk run-local [target] [device] [flags]\n\nFlags:\n"
                       "  -h, --help               help for run-local\n"
                       "  -v, --variation string   Whitelabel variation id\n"),
            std::string::npos)
      << r.out;
}

TEST(RunLocal, AppRepositoryWithoutArgumentsShowsItsHelp) {
  Repo repo(R"({"category":"apps","techStack":"flutter","mobile":{"targets":[]}})");
  auto r = runVelk({"run-local"}, {.cwd = repo.dir.path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can only match at index 0, which makes this a prefix check.
  EXPECT_EQ(r.out.rfind("Start the local development server for the current repository\n\nUsage:\n"
                        "  velk run-local chrome\n",
                        0),
            0u)
      << r.out;
  // Pins the end of the adjusted help and the plain block after it; the lines between the chrome
  // example and this point are not compared.
  EXPECT_NE(r.out.find("Physical devices use UDID or serial as device-id.\n\nFlags:\n  -h, --help   help for "
                       "run-local\n\n" +
                       kPlainUsage),
            std::string::npos)
      << r.out;
}

TEST(RunLocal, BadArgumentsEndWithTheirMessage) {
  Repo app(R"({"category":"apps","techStack":"flutter","mobile":{"targets":["web","android"]}})");
  Repo backend(R"({"category":"backend","techStack":"nestjs"})");
  // Each case points at a Repo declared above, which outlives the loop. args needs at least two
  // entries, since args[1] labels a failure.
  struct Case {
    const Repo* repo;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {&app, {"run-local", "tablet"}, kDie + "unknown run target \"tablet\"\n"},
      {&app,
       {"run-local", "macos"},
       kDie + "run target \"macos\" is not available for this repository (available: web, android)\n"},
      {&app, {"run-local", "chrome", "x"}, kDie + "chrome does not accept a device argument\n"},
      {&backend,
       {"run-local", "chrome"},
       kDie + "run target \"chrome\" is only available for app repositories; use velk run-local without "
              "arguments\n"},
      {&backend, {"run-local", "a", "b", "c"}, kDie + "too many arguments (expected at most 2 positional args)\n"},
  };
  // "tablet" is no known target, whereas "macos" is known but absent from the configured web and
  // android. Three positionals on the backend report the count, not the target "a".
  for (const auto& c : cases) {
    auto r = runVelk(c.args, {.cwd = c.repo->dir.path});
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunLocal, OutsideARepositoryEndsWithStatusTwo) {
  TempDir outside;
  auto r = runVelk({"run-local"}, {.cwd = outside.path});
  EXPECT_EQ(r.status, 2);
  // Only the prefix is compared, leaving the text after git's exit status 128 open. Velk itself
  // exits with 2 here, against 1 for bad arguments.
  EXPECT_EQ(r.err.rfind(kDie + "not inside a git repository: exit status 128: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace velk::test
