#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/syserror.h"
#include "cliupdate/schedule.h"
#include "cmd/commands.h"
#include "output/console.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> group(std::string use, std::string shortDesc) {
  auto c = std::make_unique<cli::Command>();
  c->use = std::move(use);
  c->shortDesc = std::move(shortDesc);
  return c;
}

std::unique_ptr<cli::Command> leaf(std::string use, std::string shortDesc, cli::Handler run) {
  auto c = group(std::move(use), std::move(shortDesc));
  c->run = std::move(run);
  return c;
}

base::Result<std::string> currentDir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return base::refuse(2, "getwd: {}", base::errorCodeError(ec).message);
  return base::fromFsPath(cwd);
}

base::Result<repo::Context> detectRepo() {
  auto ctx = repo::DetectFromCWD();
  if (!ctx) return base::refuse(2, ctx.error());
  return ctx;
}

std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build) {
  auto root = group("velk", "Halcyra developer CLI");
  root->longDesc = "Developer tooling for brunvik Halcyra projects.";
  root->version = cli::versionLabel(version, build);
  root->preRun = [version, build](const cli::Streams& io) {
    cliupdate::MaybeScheduleBackgroundCheck(version, build, io);
  };
  root->add(newRunLocalCmd());
  root->add(newGitCmd());
  root->add(newDevicesCmd());
  root->add(newBootstrapCmd());
  root->add(newDoctorCmd());
  root->add(newWorkspaceCmd());
  root->add(newSecretsCmd());
  root->add(newToolsCmd());
  root->add(newPortsCmd());
  root->add(newCLIUpdateCmd(version, build));
  return root;
}

}  // namespace velk::cmd
