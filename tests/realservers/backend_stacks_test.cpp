// The backend stacks under their real development servers: uvicorn with its
// reloader, and Laravel's artisan serve with the PHP server it starts. Both
// run beside the Docker stand-in, whose calls are checked as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_lines.h"
#include "harness.h"
#include "loopback.h"

namespace velk::test::real {
namespace {

std::string backendRepo(const std::string& stack, int port) {
  return R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":"backend","techStack":")" +
         stack + R"(","ports":{"backendApi":)" + std::to_string(port) +
         R"(},"backend":{"projectName":"shop","needsDocker":true}})";
}

// What velk prints for a backend run: its own lines before the stack's
// steps, then the steps.
std::vector<std::string> runLines(const std::string& stack, int port, const std::vector<std::string>& steps) {
  std::vector<std::string> lines = {
      kInfo + "Repository: Demo (r-1)\n", kInfo + "Category: backend | Tech stack: " + stack + " | Project: p-1\n",
      kInfo + "Backend API port: " + std::to_string(port) + "\n",
      kWarn + "No .tool-versions found, skipping tool bootstrap\n", kInfo + "Docker socket reachable\n"};
  lines.insert(lines.end(), steps.begin(), steps.end());
  return lines;
}

// The Compose calls of one run, which stops the containers of the last one
// before it starts the services, `runs` times over.
std::string composeCalls(const App& app, int runs) {
  std::string docker = app.dir.path + "/bin/docker\t";
  std::string once = docker + "info\n" + docker + "compose version\n" + docker + "compose down --remove-orphans\n" +
                     docker + "compose up -d --wait\n";
  std::string all;
  for (int i = 0; i < runs; ++i) all += once;
  return all;
}

// uvicorn --reload serves from a worker that its reloader starts, and both
// go with velk however velk is stopped.
TEST(RealFastAPI, ServesTheApiPortWithTheReloaderAndLeavesNothing) {
  int port = unusedPort();
  App app("fastapi", backendRepo("fastapi", port));
  std::vector<std::string> lines = runLines("fastapi", port,
                                            {
                                                kInfo + "Stopping previous containers...\n",
                                                "compose down in " + app.root + "\n",
                                                kInfo + "Going to start Docker Services\n",
                                                "Container db Healthy\n",
                                                kInfo + "Starting FastAPI in development mode\n",
                                                "Started reloader process",
                                                "Application startup complete.",
                                            });
  servesAndStopsEveryWay(app, {.port = port, .bodyHas = "<h1>Demo API</h1>", .logLines = lines});
  EXPECT_EQ(readFile(app.dockerLog), composeCalls(app, 3));
}

// With requirements.txt, the real pip runs in the repository before the
// services start. Nothing can be installed: the index is off, and the
// requirements are the ones Debian's Python already holds.
TEST(RealFastAPI, RequirementsAreInstalledBeforeTheServicesStart) {
  int port = unusedPort();
  App app("fastapi", backendRepo("fastapi", port));
  writeFile(app.root + "/requirements.txt", "fastapi\nuvicorn\n");
  Serve s{.port = port,
          .bodyHas = "<h1>Demo API</h1>",
          .logLines = runLines("fastapi", port,
                               {kInfo + "Stopping previous containers...\n", "compose down in " + app.root + "\n",
                                kInfo + "Installing Python dependencies...\n", "Requirement already satisfied: fastapi",
                                "Requirement already satisfied: uvicorn", kInfo + "Going to start Docker Services\n",
                                kInfo + "Starting FastAPI in development mode\n", "Application startup complete."}),
          // Whichever pip is first on PATH answers for Debian's Python, which
          // holds the packages uvicorn runs with; the machine's own pip
          // settings (extra wheel folders) are left out, and the resolver
          // stays off the dependencies, whose versions Debian's metadata
          // does not agree on.
          .env = {{"PIP_PYTHON", "/usr/bin/python3"},
                  {"PIP_CONFIG_FILE", "/dev/null"},
                  {"PIP_FIND_LINKS", ""},
                  {"PIP_NO_DEPS", "1"},
                  {"PIP_BREAK_SYSTEM_PACKAGES", "1"},
                  {"PIP_ROOT_USER_ACTION", "ignore"},
                  {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}}};
  serveAndStop(app, s, Stop::sigterm);
  EXPECT_EQ(readFile(app.dockerLog), composeCalls(app, 1));
}

// composer install runs offline against the lock file and writes the
// autoloader the app needs; artisan serve then starts PHP's server as a
// child, which goes with velk however velk is stopped.
TEST(RealLaravel, InstallsThenServesTheApiPortAndLeavesNothing) {
  int port = unusedPort();
  App app("laravel", backendRepo("laravel", port));
  std::vector<std::string> lines = runLines("laravel", port,
                                            {
                                                "compose down in " + app.root + "\n",
                                                kInfo + "Installing PHP dependencies...\n",
                                                "Installing dependencies from lock file",
                                                "Generating optimized autoload files",
                                                "Package manifest generated successfully.",
                                                kInfo + "Going to start Docker Services\n",
                                                "Container db Healthy\n",
                                                kInfo + "Starting Laravel in development mode\n",
                                                // The address alone: on a terminal the words before it are coloured.
                                                "Starting Laravel development server:",
                                                " http://0.0.0.0:" + std::to_string(port) + "\n",
                                            });
  servesAndStopsEveryWay(app, {.port = port, .bodyHas = "<h1>Demo Laravel</h1>", .logLines = lines});
  EXPECT_EQ(readFile(app.dockerLog), composeCalls(app, 3));
}

}  // namespace
}  // namespace velk::test::real
