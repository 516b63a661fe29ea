#include <string>

#include "base/file.h"
#include "base/quote.h"
#include "devenv/docker.h"
#include "devenv/node.h"
#include "ports/ports.h"
#include "tools/tools.h"
#include "output/console.h"
#include "platform/env.h"
#include "runlocal/runlocal.h"

namespace velk::runlocal {
namespace {

// The services a backend needs come up before its port is checked, so a
// busy API port is reported with the services already running.
base::Result<void> startServices(const std::string& root) {
  output::Info("Going to start Docker Services");
  if (auto r = devenv::DockerComposeUp(root); !r) return r;
  return base::ok();
}

}  // namespace

base::Result<void> runNestJS(const repo::Context& repo, RunLocalArgs) {
  if (auto r = devenv::EnsureDockerRunning(); !r) return r;
  // A backend without its block still runs; the project is then unnamed.
  output::Info("Current project: {}",
               base::escapeControls(repo.Config.Backend ? repo.Config.Backend->ProjectName : ""));
  output::Info("Stopping previous containers for this project...");
  if (auto r = devenv::DockerComposeDown(repo.Root); !r) return r;
  if (auto r = devenv::NPMInstall(repo.Root, false); !r) return r;
  if (auto r = startServices(repo.Root); !r) return r;
  int port = repo.Config.ports.BackendAPI;
  if (auto r = ports::EnsurePortAvailable(port); !r) return r;
  output::Info("Starting NestJS in development mode");
  platform::setEnv("NODE_ENV", "local");
  platform::setEnv("PORT", std::to_string(port));
  return tools::ExecTool(repo.Root, "npm", {"run", "start:dev", "--"});
}

base::Result<void> runFastAPI(const repo::Context& repo, RunLocalArgs) {
  if (auto r = devenv::EnsureDockerRunning(); !r) return r;
  output::Info("Stopping previous containers...");
  if (auto r = devenv::DockerComposeDown(repo.Root); !r) return r;
  if (base::fileExists(repo.Root + "/requirements.txt")) {
    output::Info("Installing Python dependencies...");
    if (auto r = tools::ExecTool(repo.Root, "pip", {"install", "-r", "requirements.txt"}); !r) return r;
  }
  if (auto r = startServices(repo.Root); !r) return r;
  int port = repo.Config.ports.BackendAPI;
  if (auto r = ports::EnsurePortAvailable(port); !r) return r;
  output::Info("Starting FastAPI in development mode");
  return tools::ExecTool(repo.Root, "uvicorn",
                             {"app.main:app", "--reload", "--host", "0.0.0.0", "--port", std::to_string(port)});
}

base::Result<void> runLaravel(const repo::Context& repo, RunLocalArgs) {
  if (auto r = devenv::EnsureDockerRunning(); !r) return r;
  if (auto r = devenv::DockerComposeDown(repo.Root); !r) return r;
  if (base::fileExists(repo.Root + "/composer.json")) {
    output::Info("Installing PHP dependencies...");
    if (auto r = tools::ExecTool(repo.Root, "composer", {"install"}); !r) return r;
  }
  if (auto r = startServices(repo.Root); !r) return r;
  int port = repo.Config.ports.BackendAPI;
  if (auto r = ports::EnsurePortAvailable(port); !r) return r;
  output::Info("Starting Laravel in development mode");
  return tools::ExecTool(repo.Root, "php",
                             {"artisan", "serve", "--host=0.0.0.0", fmt::format("--port={}", port)});
}

}  // namespace velk::runlocal
