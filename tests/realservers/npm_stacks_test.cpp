// The npm stacks under their real development servers: Next.js, NestJS beside
// the Docker stand-in, Astro and Expo's web server. Every app's first run
// starts without node_modules, so velk's own npm install runs for real
// (offline, from the cache); Astro and Expo need a newer Node than the
// machine's, which they get through a mise pin in .tool-versions.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_lines.h"
#include "harness.h"
#include "loopback.h"
#include "terminal.h"

namespace velk::test::real {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInstalling = kInfo + "Installing dependencies...\n";
const std::string kUpToDate = kInfo + "Dependencies already up to date, skipping npm install\n";

std::string repoJson(const std::string& category, const std::string& stack, const std::string& ports,
                     const std::string& extra = "") {
  return R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":")" + category +
         R"(","techStack":")" + stack + R"(","ports":{)" + ports + "}" + extra + "}";
}

std::vector<std::string> repoLines(const std::string& category, const std::string& stack) {
  return {kInfo + "Repository: Demo (r-1)\n",
          kInfo + "Category: " + category + " | Tech stack: " + stack + " | Project: p-1\n"};
}

// Node 22 for the stacks that refuse the machine's Node 20, pinned as a local
// install that mise resolves without a download.
void pinNode22(const App& app) { writeFile(app.root + "/.tool-versions", "nodejs path:" + node22Dir() + "\n"); }

const std::vector<std::string> kToolVersionLines = {kInfo + "Ensuring tool versions from .tool-versions...\n",
                                                    kInfo + "Tool versions ready\n"};

enum class Install { runs, skipped };

// One npm stack as its tests run it: the app, where and how its page is
// fetched, and what velk prints before and after its npm install step.
struct NpmStack {
  std::unique_ptr<App> app;
  Serve serve{};
  std::vector<std::string> beforeInstall{};
  std::vector<std::string> afterInstall{};

  Serve run(Install install) const {
    Serve s = serve;
    s.logLines = beforeInstall;
    s.logLines.push_back(install == Install::runs ? kInstalling : kUpToDate);
    s.logLines.insert(s.logLines.end(), afterInstall.begin(), afterInstall.end());
    return s;
  }
};

NpmStack nextjs() {
  int port = unusedPort();
  std::string p = std::to_string(port);
  NpmStack s{std::make_unique<App>("nextjs", repoJson("web", "nextjs", "\"web\":" + p))};
  s.serve = {.port = port, .bodyHas = "<h1>Demo Web</h1>"};
  s.beforeInstall = repoLines("web", "nextjs");
  s.beforeInstall.push_back(kInfo + "Web port: " + p + "\n");
  s.beforeInstall.push_back(kWarn + "No .tool-versions found, skipping tool bootstrap\n");
  s.afterInstall = {kInfo + "Starting Next.js at http://localhost:" + p + "/\n"};
  return s;
}

NpmStack nestjs() {
  int port = unusedPort();
  std::string p = std::to_string(port);
  NpmStack s{
      std::make_unique<App>("nestjs", repoJson("backend", "nestjs", "\"backendApi\":" + p,
                                               R"(,"backend":{"projectName":"demo-backend","needsDocker":true})"))};
  // The page shows the environment velk gave the server.
  s.serve = {.port = port, .bodyHas = "Demo Backend NODE_ENV=local PORT=" + p};
  s.beforeInstall = repoLines("backend", "nestjs");
  s.beforeInstall.insert(s.beforeInstall.end(), {
                                                    kInfo + "Backend API port: " + p + "\n",
                                                    kWarn + "No .tool-versions found, skipping tool bootstrap\n",
                                                    kInfo + "Docker socket reachable\n",
                                                    kInfo + "Current project: demo-backend\n",
                                                    kInfo + "Stopping previous containers for this project...\n",
                                                    "compose down in " + s.app->root + "\n",
                                                });
  s.afterInstall = {
      kInfo + "Going to start Docker Services\n",
      "Container db Healthy\n",
      kInfo + "Starting NestJS in development mode\n",
      "Nest application successfully started",
  };
  return s;
}

NpmStack astro() {
  int port = unusedPort();
  std::string p = std::to_string(port);
  NpmStack s{std::make_unique<App>("astro", repoJson("web", "astro", "\"homepage\":" + p + ",\"web\":1"))};
  pinNode22(*s.app);
  // Astro 6 refuses Node 20, and the page names the Node that rendered it.
  s.serve = {.port = port, .bodyHas = ">Rendered by Node v22."};
  s.beforeInstall = repoLines("web", "astro");
  s.beforeInstall.insert(s.beforeInstall.end(), {kInfo + "Web port: 1\n", kInfo + "Homepage port: " + p + "\n"});
  s.beforeInstall.insert(s.beforeInstall.end(), kToolVersionLines.begin(), kToolVersionLines.end());
  s.afterInstall = {kInfo + "Going to run the Astro dev server at http://localhost:" + p + "/\n"};
  return s;
}

// Velk asks only whether a Chrome is installed, and Expo is told to open no
// browser, so this stand-in records being started as a fault.
void installChromeStandIn(const App& app) {
  std::string chrome = app.dir.path + "/bin/google-chrome";
  writeFile(chrome,
            "#!/bin/sh\n"
            "# Stand-in for Google Chrome, for the real-server tests only: its presence on PATH is\n"
            "# what velk's browser check looks for; nothing may start it.\n"
            "echo \"$0 $*\" >>\"" +
                app.dir.path + "/chrome-started.log\"\n");
  fs::permissions(chrome, fs::perms::owner_all);
}

NpmStack expo() {
  int base = unusedPort();
  std::string p = std::to_string(base);
  NpmStack s{
      std::make_unique<App>("expo", repoJson("apps", "react-native-expo", "\"appPortBase\":" + p + ",\"stride\":20",
                                             R"(,"mobile":{"defaultTarget":"chrome","targets":["chrome"]})"))};
  pinNode22(*s.app);
  installChromeStandIn(*s.app);
  // The bundle Metro builds for the browser, from the app's own source: the
  // chrome target serves on the first port of the app block.
  s.serve = {.args = {"run-local", "chrome"},
             .port = base,
             .path = "/index.bundle?platform=web&dev=true",
             .bodyHas = "Demo App on the web"};
  s.beforeInstall = repoLines("apps", "react-native-expo");
  s.beforeInstall.push_back(kInfo + "Mobile default target: chrome\n");
  s.beforeInstall.insert(s.beforeInstall.end(), kToolVersionLines.begin(), kToolVersionLines.end());
  s.afterInstall = {kInfo + "Starting Expo web at http://localhost:" + p + "/ ...\n"};
  return s;
}

// The first run installs for real, and every later one finds the modules
// current: no server may touch the manifests as it runs.
void servesInstallsAndStops(const NpmStack& s) {
  serveAndStop(*s.app, s.run(Install::runs), Stop::ctrlC);
  serveAndStop(*s.app, s.run(Install::skipped), Stop::sigterm);
  serveAndStop(*s.app, s.run(Install::skipped), Stop::sighup);
}

// Ctrl+C while npm writes node_modules ends velk and npm with it, and leaves
// no finished install behind, so the next run installs again and its server
// comes up.
void redoesAnInterruptedInstall(const NpmStack& s) {
  const App& app = *s.app;
  const std::string modules = app.root + "/node_modules";
  {
    TerminalVelk velk(s.serve.args, app.env(s.serve.env));
    ASSERT_TRUE(velk.waitFor(kInstalling, 240s)) << velk.output();
    auto deadline = std::chrono::steady_clock::now() + 240s;
    while (!fs::exists(modules) && !velk.ended() && std::chrono::steady_clock::now() < deadline) velk.drain(20ms);
    ASSERT_TRUE(fs::exists(modules)) << "npm never began to write node_modules\n" << velk.output();
    velk.interrupt();
    EXPECT_EQ(velk.wait(120s), 128 + SIGINT) << velk.output();
    // npm writes this record last: without it the install was cut short.
    EXPECT_FALSE(fs::exists(modules + "/.package-lock.json"))
        << "npm finished before Ctrl+C came, so nothing was interrupted\n"
        << velk.output();
    EXPECT_EQ(velk.output().find(s.afterInstall.front()), std::string::npos) << velk.output();
    expectNothingLeft(app, s.serve.port, velk.output());
  }
  serveAndStop(app, s.run(Install::runs), Stop::ctrlC);
}

TEST(RealNextJS, ServesTheWebPortAndLeavesNothing) { servesInstallsAndStops(nextjs()); }

TEST(RealNextJS, RedoesAnInstallThatCtrlCInterrupted) { redoesAnInterruptedInstall(nextjs()); }

// Velk stops the last run's containers, installs, starts the services and
// hands the server NODE_ENV and PORT.
TEST(RealNestJS, ServesTheApiPortBesideItsServicesAndLeavesNothing) {
  NpmStack s = nestjs();
  servesInstallsAndStops(s);
  std::string docker = s.app->dir.path + "/bin/docker\t";
  std::string once = docker + "info\n" + docker + "compose version\n" + docker + "compose down --remove-orphans\n" +
                     docker + "compose up -d --wait\n";
  EXPECT_EQ(readFile(s.app->dockerLog), once + once + once);
}

TEST(RealNestJS, RedoesAnInstallThatCtrlCInterrupted) { redoesAnInterruptedInstall(nestjs()); }

TEST(RealAstro, ServesTheHomepagePortOnTheNodeMisePinsAndLeavesNothing) { servesInstallsAndStops(astro()); }

TEST(RealAstro, RedoesAnInstallThatCtrlCInterrupted) { redoesAnInterruptedInstall(astro()); }

TEST(RealExpo, ServesTheChromePortOfTheAppBlockAndLeavesNothing) {
  NpmStack s = expo();
  servesInstallsAndStops(s);
  EXPECT_FALSE(fs::exists(s.app->dir.path + "/chrome-started.log"))
      << "a browser was started:\n"
      << readFile(s.app->dir.path + "/chrome-started.log");
}

TEST(RealExpo, RedoesAnInstallThatCtrlCInterrupted) { redoesAnInterruptedInstall(expo()); }

}  // namespace
}  // namespace velk::test::real
