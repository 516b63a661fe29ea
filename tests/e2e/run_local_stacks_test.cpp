// run-local past its arguments: the driver, the tool versions, the web and
// backend runners, Docker Compose and npm, run through the built binary with
// real git, bash, node and npm and stand-ins for the rest.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "console_lines.h"
#include "loopback.h"
#include "platform/platform.h"
#include "process_watch.h"
#include "support.h"
#include "terminal.h"
#include "velk_alone.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUsage =
    "Usage:\n"
    "  velk run-local [target] [device] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for run-local\n\n";

// A git repository with its run-local.json, a log for the stand-ins and a
// state directory for their counters.
struct Repo {
  TempDir dir;
  TempDir scratch;
  std::string root;
  std::string log;
  explicit Repo(const std::string& runLocalJson, const std::string& name = "repo") {
    root = dir.sub(name);
    gitInit(root);
    writeFile(root + "/.halcyra/run-local.json", runLocalJson);
    log = scratch.path + "/calls.log";
    // Created empty, so calls() gives an empty list when no tool ran.
    writeFile(log, "");
  }
  // The stand-ins of tests/fakes/tools in front of PATH, logging here.
  VelkEnv env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {
        {"PATH", fakesDir() + "/tools:" + fakesDir() + ":" + std::getenv("PATH")},
        {"VELK_FAKE_LOG", log},
        {"VELK_FAKE_STATE", scratch.path},
    };
    // Extras replace the defaults, which lets a test swap PATH for a folder that holds just a few
    // tools.
    for (auto& [k, v] : extra) e[k] = v;
    return {.cwd = root, .env = e};
  }
  // Returns one entry per finished line. Text after the last newline is left out, so a line still
  // being written does not count as a call.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::string text = readFile(log);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
  // The log line of a stand-in of tests/fakes/tools: name, arguments, cwd.
  std::string tool(const std::string& name, const std::string& args) const { return name + "\t" + args + "\t" + root; }
  std::string docker(const std::string& args) const { return fakesDir() + "/docker\t" + args; }
};

// The pieces are pasted in unchecked: `ports` is the inside of the object without its braces, and
// `extra` must begin with a comma, as in `,"backend":{...}`.
std::string json(const std::string& stack, const std::string& category, const std::string& ports,
                 const std::string& extra = "") {
  return R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":")" + category +
         R"(","techStack":")" + stack + R"(","ports":{)" + ports + "}" + extra + "}";
}

// The name, the repository id and the project id repeat the constants in json(), so a change there
// has to be made here too.
std::string repoLines(const std::string& stack, const std::string& category) {
  return kInfo + "Repository: Demo (r-1)\n" + kInfo + "Category: " + category + " | Tech stack: " + stack +
         " | Project: p-1\n";
}

const std::string kNoToolVersions = kWarn + "No .tool-versions found, skipping tool bootstrap\n";

// node_modules as a finished npm install leaves it: npm writes its record
// of the installed tree last.
void installedModules(const std::string& root) {
  // Tests that have a package.json write it before calling this. A manifest newer than
  // node_modules would count as changed, and velk would install again.
  fs::create_directory(root + "/node_modules");
  writeFile(root + "/node_modules/.package-lock.json", "{}");
}

// The processes of the docker stand-in's calls that hung (each call and the
// child it waits on): none may outlive velk.
void expectHungDockerGone(const std::string& state) {
  // Reads process ids separated by white space until the file ends.
  std::istringstream in(readFile(state + "/docker-hung"));
  int seen = 0;
  for (long pid; in >> pid; ++seen) {
    if (endsSoon(static_cast<pid_t>(pid))) continue;
    // A survivor is reported and then killed, so a failing test does not leave processes running.
    ADD_FAILURE() << "process " << pid << " of the hung docker outlived velk";
    kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Without this count an empty file would pass, although no process had been checked.
  EXPECT_GT(seen, 0) << "the docker stand-in never hung";
}

// ---------------------------------------------------------------- driver

TEST(RunLocalDriver, GitopsRepositoryEndsWithUnsupportedStack) {
  // No run-local.json is written. The directory name gitops-configuration is all that velk has to
  // go by, and it shows up as both repository id and project.
  TempDir ws;
  std::string root = ws.sub("gitops-configuration");
  gitInit(root);
  auto r = runVelk({"run-local"}, {.cwd = root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kInfo + "Repository: GitOps Configuration (gitops-configuration)\n" + kInfo +
                       "Category: gitops | Tech stack: gitops | Project: gitops-configuration\n" + kNoToolVersions +
                       "Error: unsupported tech stack: gitops\n" + kUsage);
}

TEST(RunLocalDriver, VariationOutsideWhitelabelProjectsStopsBeforeAnyTool) {
  Repo repo(json("nextjs", "web", R"("web":3000)"));
  // With this file present, velk would call mise if it got that far. The empty call list therefore
  // shows that the refusal comes before the tool versions.
  writeFile(repo.root + "/.tool-versions", "nodejs 20.11.1\n");
  auto r = runVelk({"run-local", "-v", "acme"}, repo.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, repoLines("nextjs", "web") + kInfo + "Web port: 3000\n" + kDie +
                       "--variation is not available in non-whitelabel projects\n");
  EXPECT_TRUE(repo.calls().empty());
}

// Whitelabel is enabled here but perVariant is not set, which gives another refusal than a project
// without whitelabel.
TEST(RunLocalDriver, VariationInASharedWhitelabelRepositoryIsRefused) {
  Repo repo(json("nextjs", "web", R"("web":3000)", R"(,"whitelabel":{"enabled":true})"));
  auto r = runVelk({"run-local", "--variation", "acme"}, repo.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kDie + "--variation is only allowed in per-variant repositories\n"), std::string::npos) << r.err;
}

TEST(RunLocalDriver, WhitelabelScriptRunsFirstAndItsStatusEndsTheProgram) {
  Repo repo(json("hugo", "web", R"("homepage":1313)", R"(,"whitelabel":{"enabled":true,"perVariant":true})"));
  writeFile(repo.root + "/.tool-versions", "hugo 0.121.0\n");
  writeFile(repo.root + "/dev-scripts/create-whitelabel-variation.sh",
            "printf 'script\\t%s\\t%s\\n' \"$*\" \"$(pwd)\" >>\"$VELK_FAKE_LOG\"\nexit 4\n");
  auto r = runVelk({"run-local", "-v", "acme"}, repo.env());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(repo.calls(), std::vector<std::string>{"script\tacme\t" + repo.root});
  EXPECT_NE(r.err.find(kInfo + "Applying whitelabel variation acme...\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Ensuring tool versions"), std::string::npos) << r.err;
}

TEST(RunLocalDriver, WhitelabelScriptComesBeforeTheToolVersions) {
  Repo repo(json("hugo", "web", "\"homepage\":" + std::to_string(unusedPort()),
                 R"(,"whitelabel":{"enabled":true,"perVariant":true})"));
  writeFile(repo.root + "/.tool-versions", "hugo 0.121.0\n");
  writeFile(repo.root + "/dev-scripts/create-whitelabel-variation.sh",
            "printf 'script\\t%s\\t%s\\n' \"$*\" \"$(pwd)\" >>\"$VELK_FAKE_LOG\"\n");
  auto r = runVelk({"run-local", "-v", "acme"}, repo.env());
  EXPECT_EQ(r.status, 0) << r.err;
  auto calls = repo.calls();
  ASSERT_EQ(calls.size(), 4u) << r.err;
  EXPECT_EQ(calls[0], "script\tacme\t" + repo.root);
  EXPECT_EQ(calls[1], repo.tool("mise", "install"));
  EXPECT_EQ(calls[2], repo.tool("mise", "bin-paths"));
  // Compared by its beginning only, because the port was picked inside the json() call and is not
  // kept.
  EXPECT_EQ(calls[3].rfind("hugo\tserver --port ", 0), 0u) << calls[3];
}

TEST(RunLocalDriver, MissingWhitelabelScriptIsFatal) {
  Repo repo(json("hugo", "web", R"("homepage":1313)", R"(,"whitelabel":{"enabled":true,"perVariant":true})"));
  auto r = runVelk({"run-local", "-v", "acme"}, repo.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find(kDie + "whitelabel script not found: " + repo.root + "/dev-scripts/create-whitelabel-variation.sh\n"),
      std::string::npos)
      << r.err;
  EXPECT_TRUE(repo.calls().empty());
}

// ---------------------------------------------------------------- tool versions

TEST(ToolVersions, CommentsAndBlankLinesOnlyPrintNothing) {
  int port = unusedPort();
  Repo repo(json("hugo", "web", "\"homepage\":" + std::to_string(port)));
  // A file without entries is not the same as no file: the exact output has neither the warning
  // about a missing .tool-versions nor the line about ensuring versions. A line of blanks and a
  // comment behind a tab must both count as empty.
  writeFile(repo.root + "/.tool-versions", "# pinned tools\n\n   \n\t# none yet\n");
  auto r = runVelk({"run-local"}, repo.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, repoLines("hugo", "web") + kInfo + "Homepage port: " + std::to_string(port) + "\n" + kInfo +
                       "Going to run the Hugo Server at http://localhost:" + std::to_string(port) + "/\n");
  EXPECT_EQ(repo.calls(), std::vector<std::string>{repo.tool("hugo", "server --port " + std::to_string(port))});
}

TEST(ToolVersions, MiseInstallsInTheRepositoryRoot) {
  int port = unusedPort();
  Repo repo(json("hugo", "web", "\"homepage\":" + std::to_string(port)));
  // The entries carry a trailing comment, a tab and a leading v. None of this reaches the command
  // line, as velk calls `mise install` without arguments and leaves the file to mise.
  writeFile(repo.root + "/.tool-versions", "nodejs 20.11.1 # LTS\nhugo\tv0.121.0\n");
  auto r = runVelk({"run-local"}, repo.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kInfo + "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(repo.calls()[0], repo.tool("mise", "install"));
}

TEST(ToolVersions, AsdfAddsMissingPluginsAndInstallsEachEntry) {
  int port = unusedPort();
  Repo repo(json("hugo", "web", "\"homepage\":" + std::to_string(port)));
  // The lines end in CR LF, and the expected calls show the versions without the CR. nodejs stands
  // there twice, and both versions must be installed, in file order.
  writeFile(repo.root + "/.tool-versions", "nodejs 20.11.1\r\nhugo 0.121.0\r\nnodejs 18.19.0\r\n");
  // Without mise: a PATH holding asdf and hugo stand-ins, git and the shell.
  TempDir bin;
  for (const char* t : {"asdf", "hugo"}) fs::create_symlink(fakesDir() + "/tool-standin", bin.path + "/" + t);
  // git and sh must be on the test's own PATH, since the lookup result is used unchecked.
  for (const char* t : {"git", "sh"}) fs::create_symlink(*executil::LookPath(t), bin.path + "/" + t);
  auto r = runVelk({"run-local"}, repo.env({{"PATH", bin.path}, {"VELK_FAKE_OUT_asdf", "nodejs"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(repo.calls(), (std::vector<std::string>{
                              repo.tool("asdf", "plugin list"),
                              repo.tool("asdf", "install nodejs 20.11.1"),
                              repo.tool("asdf", "plugin add hugo"),
                              repo.tool("asdf", "install hugo 0.121.0"),
                              repo.tool("asdf", "install nodejs 18.19.0"),
                              repo.tool("hugo", "server --port " + std::to_string(port)),
                          }));
}

// The status 3 from mise appears in the message only, and velk itself ends with 1. The whitelabel
// script and Docker Compose are treated differently: their status is passed on.
TEST(ToolVersions, FailingInstallStopsTheRun) {
  Repo repo(json("hugo", "web", R"("homepage":1313)"));
  writeFile(repo.root + "/.tool-versions", "nodejs 20.11.1\n");
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_FAIL_mise", "3"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: mise install: exit status 3\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Tool versions ready"), std::string::npos) << r.err;
}

TEST(ExecTool, ToolFoundNowhereEndsTheProgram) {
  Repo repo(json("hugo", "web", "\"homepage\":" + std::to_string(unusedPort())));
  TempDir bin;
  // git has to stay reachable, or the run would end at the repository lookup before it ever looked
  // for hugo.
  fs::create_symlink(*executil::LookPath("git"), bin.path + "/git");
  auto r = runVelk({"run-local"}, repo.env({{"PATH", bin.path}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(kDie + "Required tool \"hugo\" was not found.\n")) << r.err;
}

// ---------------------------------------------------------------- web runners

TEST(WebRunners, HugoServesTheHomepagePortAndFallsBackToWeb) {
  int homepage = unusedPort();
  int web = unusedPort();
  Repo withHomepage(
      json("hugo", "web", "\"homepage\":" + std::to_string(homepage) + ",\"web\":" + std::to_string(web)));
  // A package.json must not bring npm into a Hugo project: the single expected call is the server.
  writeFile(withHomepage.root + "/package.json", "{}");
  auto r = runVelk({"run-local"}, withHomepage.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withHomepage.calls(),
            std::vector<std::string>{withHomepage.tool("hugo", "server --port " + std::to_string(homepage))});

  // With no homepage port the web port takes its place. Above, where both are set, the homepage
  // port wins.
  Repo webOnly(json("hugo", "web", "\"web\":" + std::to_string(web)));
  r = runVelk({"run-local"}, webOnly.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(webOnly.calls(), std::vector<std::string>{webOnly.tool("hugo", "server --port " + std::to_string(web))});
}

// Next.js does not fall back to the homepage port. The absent web port is read as 0 and refused
// before npm is called at all.
TEST(WebRunners, NextJSWithoutWebPortStopsBeforeNpm) {
  Repo repo(json("nextjs", "web", R"("homepage":1313)"));
  auto r = runVelk({"run-local"}, repo.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, repoLines("nextjs", "web") + kInfo + "Homepage port: 1313\n" + kNoToolVersions +
                       "Error: invalid port: 0\n" + kUsage);
  EXPECT_TRUE(repo.calls().empty());
}

TEST(WebRunners, AstroWithCurrentModulesSkipsTheInstall) {
  int port = unusedPort();
  Repo repo(json("astro", "web", "\"homepage\":" + std::to_string(port)));
  writeFile(repo.root + "/package.json", "{}");
  // The modules are newer than package.json and carry npm's record, so `npm exec` is the only npm
  // call.
  installedModules(repo.root);
  auto r = runVelk({"run-local"}, repo.env());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string p = std::to_string(port);
  EXPECT_TRUE(r.err.ends_with(kInfo + "Dependencies already up to date, skipping npm install\n" + kInfo +
                              "Going to run the Astro dev server at http://localhost:" + p + "/\n"))
      << r.err;
  EXPECT_EQ(repo.calls(), std::vector<std::string>{repo.tool("npm", "exec -- astro dev --port " + p + " --host")});
}

TEST(WebRunners, ServerExitingNonZeroEndsWithItsExitStatusText) {
  int port = unusedPort();
  Repo repo(json("nextjs", "web", "\"web\":" + std::to_string(port)));
  installedModules(repo.root);
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_FAIL_npm", "2"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(kInfo + "Starting Next.js at http://localhost:" + std::to_string(port) + "/\n" +
                              "Error: exit status 2\n" + kUsage))
      << r.err;
  EXPECT_EQ(repo.calls(), std::vector<std::string>{repo.tool("npm", "run dev -- --port " + std::to_string(port))});
}

// A Next.js-shaped site whose dev script is a small node server: real npm
// installs its one local dependency, then serves until Ctrl+C.
TEST(WebRunners, NextJSWithRealNpmInstallsOnceAndServes) {
  int port = unusedPort();
  Repo repo(json("nextjs", "web", "\"web\":" + std::to_string(port)));
  writeFile(repo.root + "/tiny/package.json", R"({"name":"tiny","version":"1.0.0"})");
  writeFile(repo.root + "/package.json",
            R"({"name":"site","version":"1.0.0","private":true,"dependencies":{"tiny":"file:./tiny"},)"
            R"("scripts":{"dev":"node server.js"}})");
  // The port is taken from the arguments that npm hands on after `--`. The ready line is printed
  // once the socket listens, so the test's request cannot come too early.
  writeFile(repo.root + "/server.js",
            "const port = Number(process.argv[process.argv.indexOf('--port') + 1]);\n"
            "require('http').createServer((q, s) => s.end('hello from ' + port))\n"
            "  .listen(port, '127.0.0.1', () => console.log('ready on ' + port));\n");
  // npm stays off the network, and without a lock file the install is judged
  // by package.json alone.
  std::map<std::string, std::string> npmEnv = {{"PATH", fakesDir() + ":" + std::getenv("PATH")},
                                               {"npm_config_offline", "true"},
                                               {"npm_config_package_lock", "false"},
                                               {"npm_config_update_notifier", "false"}};
  // The first run installs and the second must find the modules up to date. Both use the same
  // port, so the first server has to be gone before the second can listen.
  for (int run = 1; run <= 2; ++run) {
    TerminalVelk velk({"run-local"}, {.cwd = repo.root, .env = npmEnv});
    ASSERT_TRUE(velk.waitFor("ready on " + std::to_string(port))) << velk.output();
    auto page = httpGet(port, "/");
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->ends_with("hello from " + std::to_string(port))) << *page;
    velk.interrupt();
    // Ctrl+C gives 130 here, even though the server had started well.
    EXPECT_EQ(velk.wait(), 128 + SIGINT);
    std::string out = velk.output();
    EXPECT_NE(out.find(kInfo + "Starting Next.js at http://localhost:" + std::to_string(port) + "/\n"),
              std::string::npos)
        << out;
    if (run == 1) {
      EXPECT_NE(out.find(kInfo + "Installing dependencies...\n"), std::string::npos) << out;
      EXPECT_TRUE(fs::exists(repo.root + "/node_modules/tiny"));
    } else {
      EXPECT_NE(out.find(kInfo + "Dependencies already up to date, skipping npm install\n"), std::string::npos) << out;
    }
  }
}

// Ctrl+C while npm installs leaves a node_modules that is newer than the
// manifests but half made; the next run installs again instead of starting
// a server whose tools are missing.
TEST(WebRunners, InstallCutShortByCtrlCIsDoneAgainNextRun) {
  int port = unusedPort();
  Repo repo(json("nextjs", "web", "\"web\":" + std::to_string(port)));
  // A dependency whose install step waits while the hold file exists.
  writeFile(repo.root + "/slow/package.json",
            R"({"name":"slow","version":"1.0.0","scripts":{"install":"node hold.js"}})");
  // While the hold file exists, the script leaves the file `started` as a sign and then lives on
  // through its timer, so npm cannot finish the install.
  writeFile(repo.root + "/slow/hold.js",
            "const fs = require('fs');\n"
            "if (fs.existsSync('hold')) { fs.writeFileSync('started', ''); setInterval(() => {}, 1000); }\n");
  writeFile(repo.root + "/slow/hold", "");
  writeFile(repo.root + "/package.json",
            R"({"name":"site","version":"1.0.0","private":true,"dependencies":{"slow":"file:./slow"},)"
            R"("scripts":{"dev":"node server.js"}})");
  writeFile(repo.root + "/server.js",
            "const port = Number(process.argv[process.argv.indexOf('--port') + 1]);\n"
            "require('http').createServer((q, s) => s.end('ok')).listen(port, '127.0.0.1', () => "
            "console.log('ready on ' + port));\n");
  std::map<std::string, std::string> npmEnv = {{"PATH", fakesDir() + ":" + std::getenv("PATH")},
                                               {"npm_config_offline", "true"},
                                               {"npm_config_update_notifier", "false"}};
  {
    TerminalVelk velk({"run-local"}, {.cwd = repo.root, .env = npmEnv});
    ASSERT_TRUE(velk.waitFor(kInfo + "Installing dependencies...\n")) << velk.output();
    // The message about installing comes before npm has done anything. Waiting for `started` makes
    // sure that the interrupt hits npm in the middle of its work, with node_modules already made.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(repo.root + "/slow/started") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(repo.root + "/slow/started")) << velk.output();
    velk.interrupt();
    EXPECT_EQ(velk.wait(), 128 + SIGINT) << velk.output();
    // An interrupted install must end the run and not fall through to starting the server.
    EXPECT_EQ(velk.output().find("Starting Next.js"), std::string::npos) << velk.output();
  }
  // What the time rule alone would take for a finished install.
  ASSERT_TRUE(fs::is_directory(repo.root + "/node_modules"));
  // A condition of the test, not a result: with a newer package.json, the second run would install
  // for that reason alone and prove nothing.
  ASSERT_FALSE(fs::last_write_time(repo.root + "/package.json") > fs::last_write_time(repo.root + "/node_modules"));

  // Without the hold file the install step returns at once, so this run can get as far as the
  // server.
  fs::remove(repo.root + "/slow/hold");
  TerminalVelk velk({"run-local"}, {.cwd = repo.root, .env = npmEnv});
  ASSERT_TRUE(velk.waitFor("ready on " + std::to_string(port))) << velk.output();
  velk.interrupt();
  EXPECT_EQ(velk.wait(), 128 + SIGINT);
  EXPECT_NE(velk.output().find(kInfo + "Installing dependencies...\n"), std::string::npos) << velk.output();
  // npm writes this record last, so its presence marks an install that ran to its end.
  EXPECT_TRUE(fs::exists(repo.root + "/node_modules/.package-lock.json"));
}

// The README's main command on the shipped example: the real Hugo serves the
// homepage until Ctrl+C.
TEST(WebRunners, ExampleHomepageIsServedByHugo) {
  ASSERT_TRUE(executil::LookPath("hugo")) << "hugo is installed by scripts/install-deps";
  TempDir ws;
  // Works on a copy, since the port is rewritten below and the shipped example must stay as it is.
  fs::copy(sourceDir() + "/examples/workspace", ws.path, fs::copy_options::recursive);
  std::string root = ws.path + "/demo-homepage";
  gitInit(root);
  int port = unusedPort();
  std::string cfg = readFile(root + "/.halcyra/run-local.json");
  // The example must contain 1313. If it did not, find() would return npos and replace() would
  // throw. Only the first occurrence changes, to a port that is free on this machine.
  cfg.replace(cfg.find("1313"), 4, std::to_string(port));
  writeFile(root + "/.halcyra/run-local.json", cfg);

  TerminalVelk velk({"run-local"}, {.cwd = root});
  ASSERT_TRUE(velk.waitFor("Web Server is available at")) << velk.output();
  auto page = httpGet(port, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->rfind("HTTP/1.0 200", 0), 0u) << *page;
  EXPECT_NE(page->find("<h1>Demo Homepage</h1>"), std::string::npos) << *page;
  velk.interrupt();
  EXPECT_EQ(velk.wait(), 128 + SIGINT);
  EXPECT_NE(
      velk.output().find(kInfo + "Going to run the Hugo Server at http://localhost:" + std::to_string(port) + "/\n"),
      std::string::npos)
      << velk.output();
}

// The development server's process id, once the stand-in has written it.
pid_t waitForServer(const std::string& file) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readFile(file);
    // Takes the number only once its newline is there. Otherwise a read in the middle of the write
    // could turn 12345 into 123.
    if (text.ends_with("\n")) return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(10ms);
  }
  // Callers must check for a positive result before using it, because kill(-1, ...) addresses
  // every process the user may signal.
  return -1;
}

TEST(DevServer, TerminateOrHangupSentToVelkAloneEndsTheServerFirst) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(testing::Message() << "signal " << sig);
    Repo repo(json("hugo", "web", "\"homepage\":" + std::to_string(unusedPort())));
    std::string served = repo.scratch.path + "/server.pid";
    std::string out = repo.scratch.path + "/velk.out";
    TempDir home;
    // A group of its own keeps the test process out of the cleanup below, which signals the group
    // as a whole.
    pid_t velk = startVelkInAGroupOfItsOwn({"run-local"}, repo.env({{"VELK_FAKE_SERVE_hugo", served}}), home.path, out);
    ASSERT_GT(velk, 0);
    pid_t server = waitForServer(served);
    // The signal goes to velk's process id and not to its group, so the server can learn of it
    // only through velk. If no server started, nothing is sent and the cleanup below ends velk.
    if (server > 0) kill(velk, sig);

    int st = 0;
    pid_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // WNOHANG makes waitpid return 0 while velk runs and velk's id once it has ended, so the loop
    // can keep to its deadline.
    while ((got = waitpid(velk, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (got != velk) {
      // The negative id reaches all processes in velk's group. The blocking waitpid after it
      // collects velk, so no zombie is left behind.
      kill(-velk, SIGKILL);
      waitpid(velk, &st, 0);
    }
    // Signal 0 delivers nothing and only asks whether the process exists, and ESRCH means that it
    // does not. The question comes after velk has been collected, so a server found now has
    // outlived it.
    bool serverGone = server > 0 && kill(server, 0) == -1 && errno == ESRCH;
    // The server is killed before the first ASSERT, because a failing ASSERT leaves the test at
    // once and would skip the cleanup.
    if (server > 0 && !serverGone) kill(server, SIGKILL);

    ASSERT_GT(server, 0) << "the server never started:\n" << readFile(out);
    EXPECT_EQ(got, velk) << "velk did not end";
    EXPECT_TRUE(serverGone) << "the development server outlived velk and keeps its port";
    // velk has to die by the signal itself. A normal exit with status 128 + sig would not pass.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "velk ends by the signal it was sent";
    auto calls = repo.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("hugo\tserver --port ", 0), 0u) << calls.back();
  }
}

// ---------------------------------------------------------------- backend runners

TEST(BackendRunners, NestJSRunsWithItsServicesAndEnvironment) {
  int port = unusedPort();
  Repo repo(json("nestjs", "backend", "\"backendApi\":" + std::to_string(port),
                 R"(,"backend":{"projectName":"shop","needsDocker":true})"));
  writeFile(repo.root + "/docker-compose.yml", "services: {}\n");
  writeFile(repo.root + "/package.json", "{}");
  installedModules(repo.root);
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_ENV", "NODE_ENV PORT"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  std::string p = std::to_string(port);
  // The complete text fixes the order: Docker probe, old containers stopped, dependencies,
  // services, server.
  EXPECT_EQ(r.err, repoLines("nestjs", "backend") + kInfo + "Backend API port: " + p + "\n" + kNoToolVersions + kInfo +
                       "Docker socket reachable\n" + kInfo + "Current project: shop\n" + kInfo +
                       "Stopping previous containers for this project...\n" + "compose down in " + repo.root + "\n" +
                       kInfo + "Dependencies already up to date, skipping npm install\n" + kInfo +
                       "Going to start Docker Services\n" + "Container db Healthy\n" + kInfo +
                       "Starting NestJS in development mode\n");
  // `compose down` appears because the repository has a docker-compose.yml, and `compose version`
  // precedes every other Compose call. There is no npm install, as the modules are current.
  EXPECT_EQ(repo.calls(), (std::vector<std::string>{
                              repo.docker("info"),
                              repo.docker("compose version"),
                              repo.docker("compose down --remove-orphans"),
                              repo.docker("compose up -d --wait"),
                              repo.tool("npm", "run start:dev --") + "\tNODE_ENV=local\tPORT=" + p,
                          }));
}

// Without a backend block the project name is empty, but the line is still printed and the run
// goes on.
TEST(BackendRunners, NestJSWithoutBackendBlockNamesNoProject) {
  Repo repo(json("nestjs", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  installedModules(repo.root);
  auto r = runVelk({"run-local"}, repo.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kInfo + "Current project: \n"), std::string::npos) << r.err;
}

TEST(BackendRunners, NestJSServerFailingEndsWithStatusOne) {
  Repo repo(json("nestjs", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  installedModules(repo.root);
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_FAIL_npm", "1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(kInfo + "Starting NestJS in development mode\nError: exit status 1\n" + kUsage)) << r.err;
}

TEST(BackendRunners, FastAPIInstallsRequirementsOnlyWhenPresent) {
  for (bool withRequirements : {false, true}) {
    int port = unusedPort();
    Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(port)));
    if (withRequirements) writeFile(repo.root + "/requirements.txt", "fastapi\n");
    auto r = runVelk({"run-local"}, repo.env());
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected calls are built in velk's order: pip comes after the Docker probe and before
    // the first Compose call. There is no `compose down`, since this repository has no compose
    // file.
    std::vector<std::string> want = {repo.docker("info")};
    if (withRequirements) want.push_back(repo.tool("pip", "install -r requirements.txt"));
    want.push_back(repo.docker("compose version"));
    want.push_back(repo.docker("compose up -d --wait"));
    want.push_back(repo.tool("uvicorn", "app.main:app --reload --host 0.0.0.0 --port " + std::to_string(port)));
    EXPECT_EQ(repo.calls(), want);
    EXPECT_EQ(r.err.find("Installing Python dependencies...") != std::string::npos, withRequirements) << r.err;
    // The message about stopping containers is printed even though no `compose down` follows, so
    // the next information line comes directly after it.
    EXPECT_NE(r.err.find(kInfo + "Stopping previous containers...\n" + kInfo), std::string::npos) << r.err;
  }
}

TEST(BackendRunners, LaravelInstallsComposerPackagesBeforeTheServices) {
  int port = unusedPort();
  Repo repo(json("laravel", "backend", "\"backendApi\":" + std::to_string(port)));
  writeFile(repo.root + "/composer.json", "{}");
  // compose.yml leads to a `compose down` just as docker-compose.yml does.
  // ComposeFilesWithOtherNamesSkipTheStopStep covers the two names that do not.
  writeFile(repo.root + "/compose.yml", "services: {}\n");
  auto r = runVelk({"run-local"}, repo.env());
  EXPECT_EQ(r.status, 0) << r.err;
  // Composer runs between `down` and `up`, so the packages are installed before the services
  // start.
  EXPECT_EQ(repo.calls(), (std::vector<std::string>{
                              repo.docker("info"),
                              repo.docker("compose version"),
                              repo.docker("compose down --remove-orphans"),
                              repo.tool("composer", "install"),
                              repo.docker("compose up -d --wait"),
                              repo.tool("php", "artisan serve --host=0.0.0.0 --port=" + std::to_string(port)),
                          }));
  EXPECT_NE(r.err.find(kInfo + "Installing PHP dependencies...\n"), std::string::npos) << r.err;
  // For Laravel the old containers are stopped without a message, although `compose down` is among
  // the calls above.
  EXPECT_EQ(r.err.find("Stopping previous containers"), std::string::npos) << r.err;
}

// The port is not judged until the server is due, so Docker has already been probed and the
// services started. Next.js, in contrast, refuses a bad port before its first tool.
TEST(BackendRunners, MissingApiPortStopsAfterTheServicesAreUp) {
  Repo repo(json("fastapi", "backend", R"("homepage":1)"));
  auto r = runVelk({"run-local"}, repo.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("Error: invalid port: 0\n" + kUsage)) << r.err;
  EXPECT_EQ(repo.calls().back(), repo.docker("compose up -d --wait"));
}

// ---------------------------------------------------------------- Docker

TEST(Docker, EngineThatNeverAnswersEndsTheRunAndLeavesNoProcess) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_DOCKER_HANG", "info"}}));
  EXPECT_EQ(r.status, 1);
  // The error follows directly on the line about tool versions, so no attempt to start Docker
  // stands between them.
  EXPECT_TRUE(r.err.ends_with(kNoToolVersions + "Error: docker info did not answer within 10s\n" + kUsage)) << r.err;
  // A hung engine is not started again.
  EXPECT_EQ(repo.calls(), std::vector<std::string>{repo.docker("info")});
  expectHungDockerGone(repo.scratch.path);
}

TEST(Docker, ProbeUnansweredWhileTheEngineStartsIsNamedAndWaitedPast) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  // The three probes differ: the first fails at once and makes velk start the engine, the second
  // hangs until the 10 seconds are over, and the third answers. A hang during startup is thus only
  // a warning, while a hang on the very first probe ends the run.
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_DOCKER_DOWN", "1"},
                                            {"VELK_FAKE_DOCKER_HANG", "info"},
                                            {"VELK_FAKE_DOCKER_HANG_CALLS", "2"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kInfo + "Starting Docker...\n" + kWarn + "docker info did not answer within 10s\n" + kInfo +
                       "Waiting for Docker socket...\n" + kInfo + "Docker is ready\n"),
            std::string::npos)
      << r.err;
  auto calls = repo.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), repo.docker("info")), 3);
  expectHungDockerGone(repo.scratch.path);
}

TEST(Docker, TerminateOrHangupWhileDockerHangsEndsVelkAndTheProbe) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(testing::Message() << "signal " << sig);
    Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
    std::string out = repo.scratch.path + "/velk.out";
    TempDir home;
    pid_t velk =
        startVelkInAGroupOfItsOwn({"run-local"}, repo.env({{"VELK_FAKE_DOCKER_HANG", "info"}}), home.path, out);
    ASSERT_GT(velk, 0);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!readFile(repo.scratch.path + "/docker-hung").ends_with("\n") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    kill(velk, sig);

    int st = 0;
    pid_t got = 0;
    deadline = std::chrono::steady_clock::now() + 60s;
    while ((got = waitpid(velk, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (got != velk) {
      kill(-velk, SIGKILL);
      waitpid(velk, &st, 0);
    }
    EXPECT_EQ(got, velk) << "velk did not end";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "velk ends by the signal it was sent\n" << readFile(out);
    // velk has been collected by now, so a recorded process that is still running has outlived it.
    expectHungDockerGone(repo.scratch.path);
  }
}

TEST(Docker, EngineStartedAndWaitedFor) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  // The first two probes fail and the third succeeds. That gives one probe, the start commands,
  // and then two more probes.
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_DOCKER_DOWN", "2"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kNoToolVersions + kInfo + "Starting Docker...\n" + kInfo + "Waiting for Docker socket...\n" +
                       kInfo + "Docker is ready\n"),
            std::string::npos)
      << r.err;
  auto calls = repo.calls();
  // macOS opens Docker Desktop; Linux asks systemd, for Docker Desktop's
  // user unit first.
  std::vector<std::string> start = {fakesDir() + "/systemctl\t--user list-unit-files docker-desktop.service",
                                    fakesDir() + "/systemctl\tstart docker"};
  if (platform::IsMacOS()) start = {fakesDir() + "/open\t-a Docker"};
  // Three probes plus the start commands: five calls on Linux, four on macOS. Checked first
  // because the comparisons below index into the list.
  ASSERT_GE(calls.size(), start.size() + 3);
  EXPECT_EQ(calls[0], repo.docker("info"));
  for (size_t i = 0; i < start.size(); ++i) EXPECT_EQ(calls[1 + i], start[i]);
  EXPECT_EQ(calls[start.size() + 1], repo.docker("info"));
  EXPECT_EQ(calls[start.size() + 2], repo.docker("info"));
}

// Without systemd the start request fails at once; waiting the whole
// allowance for an engine nobody started would help nobody.
TEST(Docker, AStartRequestThatFailsEndsAtOnceWithItsReason) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  // Far more failed probes than a run can make, so the engine never comes up and only the failed
  // start request can end the wait.
  std::map<std::string, std::string> env = {{"VELK_FAKE_DOCKER_DOWN", "1000"}, {"VELK_FAKE_NO_SYSTEMD", "1"}};
  std::string reason =
      "systemctl start docker failed (exit status 1: System has not been booted with systemd as init system (PID "
      "1). Can't operate. Failed to connect to bus: Host is down)";
  // Below, only the number of entries and the last one are compared, so the first entry just
  // stands for the unit query. On Linux that makes three calls in all: the probe, the query and
  // the start.
  std::vector<std::string> start = {"", fakesDir() + "/systemctl\tstart docker"};
  if (platform::IsMacOS()) {
    // What open says on a Mac without Docker Desktop.
    env = {{"VELK_FAKE_DOCKER_DOWN", "1000"},
           {"VELK_FAKE_OPEN_EXIT", "1"},
           {"VELK_FAKE_OPEN_STDERR", "Unable to find application named 'Docker'"}};
    reason = "open -a Docker failed (exit status 1: Unable to find application named 'Docker')";
    start = {fakesDir() + "/open\t-a Docker"};
  }
  auto r = runVelk({"run-local"}, repo.env(env));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kNoToolVersions + kInfo + "Starting Docker...\n" +
                       "Error: docker daemon did not become ready: " + reason + "\n"),
            std::string::npos)
      << r.err;
  // The waiting message must not appear, as velk gives up before it begins to wait.
  EXPECT_EQ(r.err.find("Waiting for Docker socket"), std::string::npos) << r.err;
  auto calls = repo.calls();
  ASSERT_EQ(calls.size(), start.size() + 1);
  EXPECT_EQ(calls[0], repo.docker("info"));
  EXPECT_EQ(calls.back(), start.back());
}

// Debian's docker.io has no Compose plugin: the user is told what is missing
// before any Compose call, instead of Docker's "unknown flag".
TEST(Docker, AMissingComposePluginIsNamedBeforeAnyComposeCall) {
  // With a docker-compose.yml the first real Compose call would be `down`, and without one it
  // would be `up`. The version check has to come before either.
  for (const char* composeFile : {"docker-compose.yml", ""}) {
    Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
    if (*composeFile) writeFile(repo.root + "/" + composeFile, "services: {}\n");
    auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_COMPOSE_MISSING", "1"}}));
    EXPECT_EQ(r.status, 1) << composeFile;
    EXPECT_NE(r.err.find("Docker Compose is missing: `docker compose version` failed (exit status 1: docker: "
                         "'compose' is not a docker command. See 'docker --help'). Install Docker's Compose plugin "
                         "(the docker-compose-plugin package from Docker's apt repository, or Docker Desktop, which "
                         "includes it), then run again.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("unknown flag"), std::string::npos) << r.err;
    auto calls = repo.calls();
    ASSERT_FALSE(calls.empty());
    // Nothing may follow the failed version check, neither `down` nor `up`.
    EXPECT_EQ(calls.back(), repo.docker("compose version")) << composeFile;
  }
}

// These two names do not trigger `compose down`, so `up` comes straight after the version check.
TEST(Docker, ComposeFilesWithOtherNamesSkipTheStopStep) {
  for (const char* name : {"compose.yaml", "docker-compose.yaml"}) {
    Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
    writeFile(repo.root + "/" + name, "services: {}\n");
    auto r = runVelk({"run-local"}, repo.env());
    EXPECT_EQ(r.status, 0) << r.err;
    auto calls = repo.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1], repo.docker("compose version")) << name;
    EXPECT_EQ(calls[2], repo.docker("compose up -d --wait")) << name;
  }
}

// Compose's status 3 becomes velk's own, and Compose's message stays the last line: no error line
// and no usage text follow.
TEST(Docker, ComposeFailingWithoutConflictPassesItsStatusOn) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_COMPOSE_STATUS", "3"}}));
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.ends_with(kInfo + "Going to start Docker Services\nservice \"db\" failed to build\n")) << r.err;
}

TEST(Docker, ConflictWithoutContainerWarnsAndPassesComposeStatusOn) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_COMPOSE_CONFLICTS", "1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(kWarn + "Port 5432 is already allocated, but no running Docker container was found.\n"))
      << r.err;
  auto calls = repo.calls();
  // The lookup has two steps: first Docker's own publish filter, then the ports column of all
  // running containers. When both find nothing, velk warns and ends with Compose's status. The
  // `\t` in the second format is a real tab here.
  EXPECT_EQ(calls[calls.size() - 2], repo.docker("ps --filter publish=5432 --format {{.Names}}"));
  EXPECT_EQ(calls.back(), repo.docker("ps --format {{.Names}}\t{{.Ports}}"));
}

// A container is found here, but nobody can answer a prompt. velk then refuses and does not remove
// the container on its own.
TEST(Docker, ConflictWithStdinNotATerminalIsRefused) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  auto r = runVelk({"run-local"}, repo.env({{"VELK_FAKE_COMPOSE_CONFLICTS", "1"}, {"VELK_FAKE_PS_FILTER", "pg"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(kWarn + "Port 5432 is already in use by Docker container(s): pg\n" + kDie +
                              "Port 5432 is in use and stdin is not interactive. Aborting.\n"))
      << r.err;
}

// Has no newline at its end, because the answer is typed on the same line. The expected output
// therefore continues with "y" right after it.
const std::string kRetryPrompt = "Remove container(s) and retry [y/N]: ";

// Counts occurrences that do not overlap, since each search resumes behind the last match. `what`
// must not be empty, or the position would never move and the loop would not end.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(Docker, ContainerFoundOnlyByThePortsColumnIsRemovedAfterYes) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  // No answer is set for the publish filter, so the ports column has to decide. web publishes 8080
  // and must be left alone, while pg lists 5432 twice, for IPv4 and IPv6, and must still be named
  // once.
  auto env = repo.env({{"VELK_FAKE_COMPOSE_CONFLICTS", "1"},
                       {"VELK_FAKE_PS", "web\t0.0.0.0:8080->80/tcp\npg\t0.0.0.0:5432->5432/tcp, :::5432->5432/tcp"}});
  TerminalVelk velk({"run-local"}, env);
  ASSERT_TRUE(velk.waitFor(kRetryPrompt)) << velk.output();
  velk.type("y\n");
  EXPECT_EQ(velk.wait(), 0);
  std::string out = velk.output();
  EXPECT_NE(out.find(kWarn + "Port 5432 is already in use by Docker container(s): pg\n" + kRetryPrompt + "y\n" + kInfo +
                     "Removing container pg...\n" + kInfo + "Retrying Docker Compose...\n"),
            std::string::npos)
      << out;
  auto calls = repo.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), repo.docker("rm -f pg")), calls.end());
}

TEST(Docker, DecliningLeavesTheContainersAlone) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  // The filter returns one name per line, and the message joins them with a comma: pg, cache.
  auto env = repo.env({{"VELK_FAKE_COMPOSE_CONFLICTS", "1"}, {"VELK_FAKE_PS_FILTER", "pg\ncache"}});
  TerminalVelk velk({"run-local"}, env);
  ASSERT_TRUE(velk.waitFor(kRetryPrompt)) << velk.output();
  velk.type("n\n");
  EXPECT_EQ(velk.wait(), 1);
  EXPECT_NE(velk.output().find("Port 5432 is already in use by Docker container(s): pg, cache\n"), std::string::npos);
  EXPECT_TRUE(velk.output().ends_with(kDie + "Aborted because port 5432 is still in use.\n")) << velk.output();
  // In a docker log line the arguments begin after the tab, so this matches `rm` as the subcommand
  // and not the same letters elsewhere.
  for (const auto& call : repo.calls()) EXPECT_EQ(call.find("\trm "), std::string::npos) << call;
}

TEST(Docker, FiveConflictsInARowGiveUp) {
  Repo repo(json("fastapi", "backend", "\"backendApi\":" + std::to_string(unusedPort())));
  // Nine conflicts are more than the five rounds velk allows, so its own limit ends the run and
  // not a successful start.
  auto env = repo.env({{"VELK_FAKE_COMPOSE_CONFLICTS", "9"}, {"VELK_FAKE_PS_FILTER", "pg"}});
  TerminalVelk velk({"run-local"}, env);
  for (size_t i = 1; i <= 5; ++i) {
    // Earlier prompts stay in the output, so each round waits for one more occurrence than the
    // last. Otherwise the answer could be typed before the new prompt is there.
    ASSERT_TRUE(velk.waitFor(kRetryPrompt, i)) << velk.output();
    velk.type("yes\n");
  }
  EXPECT_EQ(velk.wait(), 1);
  std::string out = velk.output();
  EXPECT_EQ(count(out, kInfo + "Removing container pg...\n"), 5u) << out;
  EXPECT_EQ(count(out, kInfo + "Retrying Docker Compose...\n"), 5u) << out;
  // The fifth round still removes the container and announces a retry, and the error comes
  // directly after that line without a sixth prompt.
  EXPECT_NE(
      out.find(kInfo + "Retrying Docker Compose...\nError: docker compose up failed after 5 port-conflict retries\n"),
      std::string::npos)
      << out;
  auto calls = repo.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), repo.docker("rm -f pg")), 5);
}

}  // namespace
}  // namespace velk::test
#endif
