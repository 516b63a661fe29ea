/*
 * Starts a backend repository for local development, with one runner for each of three stacks.
 * They share one order: make sure Docker runs, take down the project's old containers, install
 * dependencies, bring the services up, check the API port, then start the development server. A
 * failing step returns its error at once and the later ones do not run; services already started
 * are not stopped again here. The port comes from the configuration, and args supplies just the
 * terminal facts.
 */
#include <string>

#include "base/file.h"
#include "base/quote.h"
#include "devenv/docker.h"
#include "devenv/node.h"
#include "output/console.h"
#include "ports/ports.h"
#include "runlocal/runlocal.h"
#include "tools/tools.h"

namespace velk::runlocal {
namespace {

// The services a backend needs come up before its port is checked, so a
// busy API port is reported with the services already running.
base::Result<void> startServices(const std::string& root, const executil::TerminalFacts& terminal,
                                 const output::Console& io) {
  io.info("Going to start Docker Services");
  if (auto r = devenv::DockerComposeUp(root, terminal, io); !r) return r;
  return base::ok();
}

}  // namespace

base::Result<void> runNestJS(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  if (auto r = devenv::EnsureDockerRunning(io); !r) return r;
  // A backend without its block still runs; the project is then unnamed.
  io.info("Current project: {}", base::escapeControls(repo.Config.Backend ? repo.Config.Backend->ProjectName : ""));
  io.info("Stopping previous containers for this project...");
  // Has to come before the port check below: a container left over from an earlier run could still
  // hold the API port.
  if (auto r = devenv::DockerComposeDown(repo.Root); !r) return r;
  if (auto r = devenv::NPMInstall(repo.Root, false, io); !r) return r;
  if (auto r = startServices(repo.Root, args.Terminal, io); !r) return r;
  int port = repo.Config.ports.BackendAPI;
  if (auto r = ports::EnsurePortAvailable(port, args.Terminal, io); !r) return r;
  io.info("Starting NestJS in development mode");
  // The port travels in the environment, not on the command line: with a BackendAPI of 3000 the
  // script sees PORT=3000.
  return tools::ExecTool(repo.Root, "npm", {"run", "start:dev", "--"},
                         {"NODE_ENV=local", fmt::format("PORT={}", port)});
}

base::Result<void> runFastAPI(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  if (auto r = devenv::EnsureDockerRunning(io); !r) return r;
  io.info("Stopping previous containers...");
  if (auto r = devenv::DockerComposeDown(repo.Root); !r) return r;
  // The file is optional; without it the pip step is skipped and the run goes on.
  if (base::fileExists(repo.Root + "/requirements.txt")) {
    io.info("Installing Python dependencies...");
    if (auto r = tools::ExecTool(repo.Root, "pip", {"install", "-r", "requirements.txt"}); !r) return r;
  }
  if (auto r = startServices(repo.Root, args.Terminal, io); !r) return r;
  int port = repo.Config.ports.BackendAPI;
  if (auto r = ports::EnsurePortAvailable(port, args.Terminal, io); !r) return r;
  io.info("Starting FastAPI in development mode");
  return tools::ExecTool(repo.Root, "uvicorn",
                         {"app.main:app", "--reload", "--host", "0.0.0.0", "--port", std::to_string(port)});
}

base::Result<void> runLaravel(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  if (auto r = devenv::EnsureDockerRunning(io); !r) return r;
  if (auto r = devenv::DockerComposeDown(repo.Root); !r) return r;
  // As with the Python requirements, no composer.json means no install step, not an error.
  if (base::fileExists(repo.Root + "/composer.json")) {
    io.info("Installing PHP dependencies...");
    if (auto r = tools::ExecTool(repo.Root, "composer", {"install"}); !r) return r;
  }
  if (auto r = startServices(repo.Root, args.Terminal, io); !r) return r;
  int port = repo.Config.ports.BackendAPI;
  if (auto r = ports::EnsurePortAvailable(port, args.Terminal, io); !r) return r;
  io.info("Starting Laravel in development mode");
  return tools::ExecTool(repo.Root, "php", {"artisan", "serve", "--host=0.0.0.0", fmt::format("--port={}", port)});
}

}  // namespace velk::runlocal
