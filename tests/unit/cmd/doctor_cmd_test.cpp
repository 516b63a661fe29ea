// doctor and bootstrap in process: every tool is looked for, and every
// version manager run, through the host's runner.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "platform/platform.h"
#include "sopstool/sops.h"
#include "support/doctor_lines.h"

namespace velk::test {
namespace {

// sops is resolved by the sops library itself (PATH and the managed copy),
// not through the runner.
std::string sopsLine() {
  // Asks the same resolver at test time, so the expected line fits machines with and without sops.
  if (auto path = sopstool::ResolveSopsPath()) return "  \xE2\x9C\x85 sops (" + *path + ")\n";
  return "  \xE2\x9D\x8C sops (missing \u2014 run: velk tools ensure-sops)\n";
}

// With this configuration doctor asks for one tool beyond the common ones, hugo.
const std::string kHugo = R"({"category": "web", "techStack": "hugo"})";

// git, docker, then the version managers, as doctor asks for them.
void expectCommonLookups(StubRunner& runs, bool found) {
  // Queues one lookup per tool: a found mise is answered with "/stub/mise", a missing one with
  // nullopt. An answer is used up by one call, so a test whose command looks for mise a second
  // time must queue another.
  for (const char* tool : {"git", "docker", "mise", "asdf"})
    runs.expectLookPath(tool, found ? std::optional<std::string>(std::string("/stub/") + tool) : std::nullopt);
}

// Takes the name from the running system, so the expected line holds on whichever platform the
// test is built for.
std::string platformLine() { return kInfo + "Platform: " + platform::Name() + "\n"; }

TEST(DoctorHandler, LooksForTheToolsOfTheStackThroughTheRunner) {
  if (platform::IsMacOS()) GTEST_SKIP() << "the macOS branches look for xcrun as well";
  FakeHost host;
  repoHere(host, kHugo);
  expectCommonLookups(host.runs, true);
  host.runs.expectLookPath("hugo", std::nullopt);
  auto r = execute(host, {"doctor"});
  EXPECT_EQ(r.err, platformLine() + doctorOK("git") + doctorOK("docker") + sopsLine() + doctorOK("mise") +
                       doctorOK("asdf") + doctorMissing("hugo"));
  EXPECT_EQ(r.out, "");
  // A missing tool, hugo here, is reported but does not change the exit status.
  EXPECT_EQ(r.status, 0);
  // Four common lookups plus hugo make five. sops has a line in the output but no call here,
  // because it does not go through the runner.
  ASSERT_EQ(host.runs.calls().size(), 5u);
  EXPECT_EQ(host.runs.calls()[0].program, "git");
}

TEST(DoctorHandler, MobileAppChecksAdb) {
  if (platform::IsMacOS()) GTEST_SKIP() << "the macOS branches look for xcrun as well";
  FakeHost host;
  // The flutter stack asks for flutter, and hasAndroid adds adb after it.
  repoHere(host, R"({"category": "apps", "techStack": "flutter", "mobile": {"hasAndroid": true}})");
  expectCommonLookups(host.runs, false);
  host.runs.expectLookPath("flutter", "/stub/flutter");
  host.runs.expectLookPath("adb", std::nullopt);
  auto r = execute(host, {"doctor"});
  EXPECT_EQ(r.err, platformLine() + doctorMissing("git") + doctorMissing("docker") + sopsLine() +
                       doctorMissing("mise") + doctorMissing("asdf") + doctorOK("flutter") + doctorMissing("adb"));
  // Even with git and docker missing doctor ends with 0: it reports and does not refuse.
  EXPECT_EQ(r.status, 0);
}

TEST(DoctorHandler, ChromeIsLookedForUnderEachOfItsNames) {
  if (platform::IsMacOS()) GTEST_SKIP() << "the macOS branches look in /Applications first";
  FakeHost host;
  repoHere(host, R"({"category": "app", "techStack": "nestjs"})");
  expectCommonLookups(host.runs, true);
  host.runs.expectLookPath("node", "/stub/node");
  host.runs.expectLookPath("npm", "/stub/npm");
  // The first name is not found, so the second is tried. The output still has a single line, under
  // the name chrome. Both lookups must happen, since an expectation that is never met fails the
  // test.
  host.runs.expectLookPath("google-chrome", std::nullopt);
  host.runs.expectLookPath("google-chrome-stable", "/stub/google-chrome-stable");
  auto r = execute(host, {"doctor"});
  EXPECT_TRUE(r.err.ends_with(doctorOK("node") + doctorOK("npm") + doctorOK("chrome"))) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(DoctorHandler, RunsTheToolVersionBootstrapWithMise) {
  if (platform::IsMacOS()) GTEST_SKIP() << "the macOS branches look for xcrun as well";
  FakeHost host;
  std::string root = repoHere(host, kHugo);
  // This file at the repository root is what makes doctor go on to the bootstrap after its tool
  // lines.
  writeFile(root + "/.tool-versions", "hugo 0.140.0\n");
  expectCommonLookups(host.runs, true);
  host.runs.expectLookPath("hugo", "/stub/hugo");
  // The second lookup of mise: the answer from expectCommonLookups is spent on doctor's own
  // report, and the bootstrap then looks for it again.
  host.runs.expectLookPath("mise", "/stub/mise");
  host.runs.expectRun("/stub/mise", {"install"}, executil::Outcome{});
  // Asked only after a successful install. The default Outcome counts as success and has no
  // output, so no tool folders are reported.
  host.runs.expectRun("/stub/mise", {"bin-paths"}, executil::Outcome{});
  auto r = execute(host, {"doctor"});
  EXPECT_TRUE(r.err.ends_with(doctorOK("hugo") + kInfo + "Running tool version bootstrap check...\n" + kInfo +
                              "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n"))
      << r.err;
  EXPECT_EQ(r.status, 0);
  // Only runs are compared, the lookups are passed over. Both mise commands must start in the
  // repository root, where the .tool-versions file lies.
  for (const auto& call : host.runs.calls()) {
    if (call.kind != StubRunner::Kind::run) continue;
    EXPECT_EQ(call.dir, root);
  }
}

TEST(DoctorHandler, AFailingBootstrapDoesNotFailDoctor) {
  if (platform::IsMacOS()) GTEST_SKIP() << "the macOS branches look for xcrun as well";
  FakeHost host;
  std::string root = repoHere(host, kHugo);
  writeFile(root + "/.tool-versions", "hugo 0.140.0\n");
  expectCommonLookups(host.runs, true);
  host.runs.expectLookPath("hugo", "/stub/hugo");
  host.runs.expectLookPath("mise", "/stub/mise");
  // An Outcome with a status other than zero is a program that ran and failed, which is not the
  // same as one that could not be started.
  executil::Outcome failed;
  failed.status = 1;
  // No bin-paths question after a failed install: the stub would fail on it.
  host.runs.expectRun("/stub/mise", {"install"}, failed);
  auto r = execute(host, {"doctor"});
  // The output stops at the announcement: "Tool versions ready" must not follow a failed install.
  // The status below stays 0, while the bootstrap command itself ends with 1 in the same
  // situation.
  EXPECT_TRUE(r.err.ends_with(kInfo + "Ensuring tool versions from .tool-versions...\n")) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(DoctorHandler, OutsideARepositoryEndsWithStatusTwo) {
  for (const char* command : {"doctor", "bootstrap"}) {
    // A fresh host for each command keeps the recorded output and calls apart. Its working
    // directory is left as it is by default, which is not a git repository.
    FakeHost host;
    auto r = execute(host, {command});
    EXPECT_EQ(r.err.rfind(kNotARepository, 0), 0u) << r.err;
    EXPECT_EQ(r.status, 2) << command;
  }
}

TEST(BootstrapHandler, AsdfInstallsWhatIsPinnedAddingMissingPlugins) {
  FakeHost host;
  std::string root = repoHere(host, kHugo);
  // nodejs is already in the plugin list below and hugo is not, so one tool takes the short way
  // and the other needs its plugin added first.
  writeFile(root + "/.tool-versions", "nodejs 20.11.1\nhugo 0.140.0\n");
  // mise is looked for first, and asdf is used only because mise is missing.
  host.runs.expectLookPath("mise", std::nullopt);
  host.runs.expectLookPath("asdf", "/stub/asdf");
  // The plugin list is text with one name per line, read once before the installs.
  host.runs.expectRunCapture("/stub/asdf", {"plugin", "list"}, std::string("nodejs\n"));
  host.runs.expectRun("/stub/asdf", {"install", "nodejs", "20.11.1"}, executil::Outcome{});
  host.runs.expectRun("/stub/asdf", {"plugin", "add", "hugo"}, executil::Outcome{});
  host.runs.expectRun("/stub/asdf", {"install", "hugo", "0.140.0"}, executil::Outcome{});
  auto r = execute(host, {"bootstrap"});
  EXPECT_EQ(r.err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n");
  EXPECT_EQ(r.status, 0);
  // The six calls are the lookups of mise and asdf, the plugin list, the nodejs install, the hugo
  // plugin and the hugo install. That makes index 2 the plugin list and index 4 the added plugin.
  ASSERT_EQ(host.runs.calls().size(), 6u);
  EXPECT_EQ(host.runs.calls()[2].dir, root);
  // In the order of the file, the plugin added before its install.
  EXPECT_EQ(host.runs.calls()[4].args, (std::vector<std::string>{"plugin", "add", "hugo"}));
}

TEST(BootstrapHandler, AFailedInstallEndsTheCommand) {
  FakeHost host;
  std::string root = repoHere(host, kHugo);
  writeFile(root + "/.tool-versions", "hugo 0.140.0\nnodejs 20.11.1\n");
  host.runs.expectLookPath("mise", std::nullopt);
  host.runs.expectLookPath("asdf", "/stub/asdf");
  // Both plugins are present, so the first run after the list is the install of hugo.
  host.runs.expectRunCapture("/stub/asdf", {"plugin", "list"}, std::string("hugo\nnodejs\n"));
  executil::Outcome failed;
  failed.status = 3;
  // No install of nodejs is queued, so going on after the failure would be an unexpected call and
  // fail the test.
  host.runs.expectRun("/stub/asdf", {"install", "hugo", "0.140.0"}, failed);
  auto r = execute(host, {"bootstrap"});
  // The tool's own status, 3, appears only in the message. The command ends with 1.
  EXPECT_NE(r.err.find("asdf install hugo 0.140.0: exit status 3"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(BootstrapHandler, WithoutAVersionManagerWarns) {
  FakeHost host;
  std::string root = repoHere(host, kHugo);
  writeFile(root + "/.tool-versions", "hugo 0.140.0\n");
  host.runs.expectLookPath("mise", std::nullopt);
  host.runs.expectLookPath("asdf", std::nullopt);
  auto r = execute(host, {"bootstrap"});
  // Without a manager the pinned versions cannot be installed, yet this is a warning and the
  // status stays 0, since tools on PATH may still do.
  EXPECT_EQ(r.err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kWarn +
                       "No version manager found (mise or asdf); using the tools on PATH\n");
  EXPECT_EQ(r.status, 0);
}

TEST(BootstrapHandler, WithoutToolVersionsRunsNothing) {
  FakeHost host;
  repoHere(host, kHugo);
  // No lookup is queued, so even asking for mise would fail the test: the missing file is noticed
  // first.
  auto r = execute(host, {"bootstrap"});
  EXPECT_EQ(r.err, kWarn + "No .tool-versions found, skipping tool bootstrap\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace velk::test
#endif
