// The Windows tool bootstrap's order of runs and its handling of failures,
// over recorded operations.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "tools/tools.h"
#include "tools/windows_bootstrap.h"

namespace velk::tools {
namespace {

using test::kInfo;
using test::kWarn;

// Records every operation as one line; a line listed in failures fails with
// the given message.
struct Recorder {
  std::vector<std::string> calls;
  // The key must be the recorded line to the letter, as in "nvm use 20.11.1"; with any other
  // spelling the operation simply succeeds.
  std::map<std::string, base::Error> failures;

  // The call is recorded before its failure is looked up, so a failing operation is still the last
  // entry in calls.
  base::Result<void> outcome(const std::string& call) {
    calls.push_back(call);
    auto it = failures.find(call);
    if (it == failures.end()) return base::ok();
    return std::unexpected(it->second);
  }

  static std::string line(const std::string& head, const std::vector<std::string>& args) {
    std::string s = head;
    for (const auto& a : args) s += " " + a;
    return s;
  }

  // The operations hold a pointer to this recorder, so it must outlive them. Refreshing,
  // configuring nvm and activating a version return nothing, so an entry in failures has no effect
  // on those three.
  WindowsToolOps ops() {
    WindowsToolOps o;
    o.refreshPath = [this] { calls.push_back("refresh"); };
    o.ensureNvmConfigured = [this] { calls.push_back("configure nvm"); };
    o.runNvm = [this](const std::vector<std::string>& args) { return outcome(line("nvm", args)); };
    o.activateNodeVersion = [this](const std::string& v) { calls.push_back("activate " + v); };
    // The return type is spelled out because the two returns have different types, an unexpected
    // error and a string. The path is made up and no such file is needed.
    o.resolve = [this](const std::string& name) -> base::Result<std::string> {
      if (auto r = outcome("resolve " + name); !r) return std::unexpected(r.error());
      return "C:\\tools\\" + name + ".cmd";
    };
    o.runTool = [this](const std::string& name, const std::vector<std::string>& args) {
      return outcome(line(name, args));
    };
    return o;
  }
};

base::Error exitStatus(int code) {
  return base::Error{"exit status " + std::to_string(code), base::ErrorKind::exit_status, code};
}

base::Error notFound(const std::string& name) { return base::Error{"not found: " + name, base::ErrorKind::not_found}; }

struct Outcome {
  base::Result<void> result;
  std::string err;
};

// The console lives only as long as this call, so its text is copied into the outcome. A fresh one
// for each call means that err holds the messages of that run alone.
Outcome ensure(Recorder& rec, const std::vector<ToolVersion>& entries) {
  test::CapturedConsole io;
  auto result = ensureToolVersionsWith(entries, rec.ops(), io);
  return {result, io.err()};
}

// The steps that one nodejs entry causes when nothing fails. The version is used exactly as
// written: "v18.19.0" gives "nvm install v18.19.0".
const std::vector<std::string> kNodeSteps(const std::string& v) {
  return {"configure nvm", "nvm install " + v, "nvm use " + v, "activate " + v, "refresh", "resolve npm"};
}

TEST(WindowsBootstrap, NodejsRunsNvmStepsThenReportsReady) {
  Recorder rec;
  auto out = ensure(rec, {{"nodejs", "20.11.1"}});
  ASSERT_TRUE(out.result) << out.result.error().message;
  // This first refresh belongs to the loop over the entries and happens once; the one inside the
  // node steps follows each activation, so that npm is looked up on the new path.
  std::vector<std::string> want = {"refresh"};
  for (const auto& s : kNodeSteps("20.11.1")) want.push_back(s);
  EXPECT_EQ(rec.calls, want);
  EXPECT_EQ(out.err, kInfo + "Tool versions ready\n");
}

// Entries are neither sorted nor grouped by plugin. The two hugo lines differ only in the leading
// v and lead to the same command, which still runs twice.
TEST(WindowsBootstrap, EveryPluginInFileOrder) {
  Recorder rec;
  auto out = ensure(rec, {{"flutter", "3.19.0"}, {"hugo", "0.121.0"}, {"nodejs", "v18.19.0"}, {"hugo", "v0.121.0"}});
  ASSERT_TRUE(out.result) << out.result.error().message;
  std::vector<std::string> want = {"refresh", "fvm install 3.19.0", "fvm use 3.19.0", "hvm use v0.121.0/extended"};
  for (const auto& s : kNodeSteps("v18.19.0")) want.push_back(s);
  want.push_back("hvm use v0.121.0/extended");
  EXPECT_EQ(rec.calls, want);
  EXPECT_EQ(out.err, kInfo + "Tool versions ready\n");
}

// Only a lower-case v counts as present, so "V0.121.0" gets another in front. The text is not
// checked for being a version, as "latest" shows.
TEST(WindowsBootstrap, HvmVersionArgument) {
  EXPECT_EQ(hvmVersionArg("0.121.0"), "v0.121.0/extended");
  EXPECT_EQ(hvmVersionArg("v0.121.0"), "v0.121.0/extended");
  EXPECT_EQ(hvmVersionArg("V0.121.0"), "vV0.121.0/extended");
  EXPECT_EQ(hvmVersionArg("latest"), "vlatest/extended");
}

// The first version goes through all of its steps, npm lookup included, before the second begins,
// so the later line is the last one activated.
TEST(WindowsBootstrap, TwoNodejsLinesRunTheStepsTwiceInOrder) {
  Recorder rec;
  auto out = ensure(rec, {{"nodejs", "18.19.0"}, {"nodejs", "20.11.1"}});
  ASSERT_TRUE(out.result);
  std::vector<std::string> want = {"refresh"};
  for (const auto& s : kNodeSteps("18.19.0")) want.push_back(s);
  for (const auto& s : kNodeSteps("20.11.1")) want.push_back(s);
  EXPECT_EQ(rec.calls, want);
}

// Plugin names are matched with their case, so "NodeJS" is as unknown as python. Unknown plugins
// run nothing and do not prevent the ready message, and quotes inside a name are escaped in the
// warning.
TEST(WindowsBootstrap, OtherCaseOfPluginNameOnlyWarnsAndGoesOn) {
  Recorder rec;
  auto out = ensure(rec, {{"NodeJS", "20.11.1"}, {"python", "3.12.1"}, {"hugo", "0.121.0"}, {"weird \"x\"", "1"}});
  ASSERT_TRUE(out.result);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"refresh", "hvm use v0.121.0/extended"}));
  EXPECT_EQ(out.err, kWarn + "No Windows bootstrap configured for plugin \"NodeJS\"\n" + kWarn +
                         "No Windows bootstrap configured for plugin \"python\"\n" + kWarn +
                         "No Windows bootstrap configured for plugin \"weird \\\"x\\\"\"\n" + kInfo +
                         "Tool versions ready\n");
}

// The error comes back unchanged and nothing is printed, so telling the user is left to the
// caller. The hugo and flutter entries are never reached.
TEST(WindowsBootstrap, FailingNvmInstallStopsTheLoop) {
  Recorder rec;
  rec.failures.emplace("nvm install 20.11.1", exitStatus(1));
  auto out = ensure(rec, {{"nodejs", "20.11.1"}, {"hugo", "0.121.0"}, {"flutter", "3.19.0"}});
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message, "exit status 1");
  EXPECT_EQ(out.result.error().kind, base::ErrorKind::exit_status);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"refresh", "configure nvm", "nvm install 20.11.1"}));
  EXPECT_EQ(out.err, "");
}

TEST(WindowsBootstrap, MissingNvmStopsWithNotFound) {
  Recorder rec;
  rec.failures.emplace("nvm install 20.11.1", notFound("nvm"));
  auto out = ensure(rec, {{"nodejs", "20.11.1"}});
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message, "not found: nvm");
  EXPECT_EQ(out.err.find("Tool versions ready"), std::string::npos);
}

// A failed "nvm use" can be survived because the version's directory is activated in the next step
// anyway. All the steps still run, and the warning carries the error's text.
TEST(WindowsBootstrap, FailingNvmUseOnlyWarns) {
  Recorder rec;
  rec.failures.emplace("nvm use 20.11.1", exitStatus(5));
  auto out = ensure(rec, {{"nodejs", "20.11.1"}});
  ASSERT_TRUE(out.result);
  std::vector<std::string> want = {"refresh"};
  for (const auto& s : kNodeSteps("20.11.1")) want.push_back(s);
  EXPECT_EQ(rec.calls, want);
  EXPECT_EQ(out.err, kWarn + "nvm use 20.11.1 failed (exit status 5); using version directory directly\n" + kInfo +
                         "Tool versions ready\n");
}

// The message is wrapped with the version, but the kind stays not_found, so callers can still tell
// this from a child's exit status. That "resolve npm" is the last call shows that hugo was not
// started.
TEST(WindowsBootstrap, NpmMissingAfterActivationStops) {
  Recorder rec;
  rec.failures.emplace("resolve npm", notFound("npm"));
  auto out = ensure(rec, {{"nodejs", "20.11.1"}, {"hugo", "0.121.0"}});
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message, "npm not found after activating nodejs 20.11.1: not found: npm");
  EXPECT_EQ(out.result.error().kind, base::ErrorKind::not_found);
  EXPECT_EQ(rec.calls.back(), "resolve npm");
  EXPECT_EQ(out.err, "");
}

TEST(WindowsBootstrap, FailingFvmInstallStopsTheLoop) {
  // A failed child and a missing program are treated alike: the original message comes back, and
  // neither "fvm use" nor the nodejs entry follows.
  for (const auto& failure : {exitStatus(2), notFound("fvm")}) {
    Recorder rec;
    rec.failures.emplace("fvm install 3.19.0", failure);
    auto out = ensure(rec, {{"flutter", "3.19.0"}, {"nodejs", "20.11.1"}});
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message, failure.message);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"refresh", "fvm install 3.19.0"}));
    EXPECT_EQ(out.err, "");
  }
}

// Unlike a failing "nvm use", these failures do not even cause a warning.
TEST(WindowsBootstrap, FailingFvmUseAndHvmAreIgnored) {
  Recorder rec;
  rec.failures.emplace("fvm use 3.19.0", exitStatus(1));
  rec.failures.emplace("hvm use v0.121.0/extended", notFound("hvm"));
  auto out = ensure(rec, {{"flutter", "3.19.0"}, {"hugo", "0.121.0"}, {"nodejs", "20.11.1"}});
  ASSERT_TRUE(out.result) << out.result.error().message;
  // The four are the first refresh, the two fvm runs and the hvm run; with six node steps that
  // makes ten calls.
  EXPECT_EQ(rec.calls.size(), 4u + kNodeSteps("20.11.1").size());
  EXPECT_EQ(out.err, kInfo + "Tool versions ready\n");
}

TEST(WindowsBootstrap, NodeToolingAloneReturnsNpmFailureWrapped) {
  Recorder rec;
  rec.failures.emplace("resolve npm", notFound("npm"));
  test::CapturedConsole io;
  auto r = ensureNodeToolingWith("22.0.0", rec.ops(), io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "npm not found after activating nodejs 22.0.0: not found: npm");
  // Called directly, the node steps start with configuring nvm; the refresh in front of them comes
  // from the loop over the entries.
  EXPECT_EQ(rec.calls, kNodeSteps("22.0.0"));
}

}  // namespace
}  // namespace velk::tools
