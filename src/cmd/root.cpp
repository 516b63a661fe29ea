/*
 * Builds the velk command tree and supplies the helpers that the command constructors and handlers
 * share. A group is a bare node with a name and a description; a leaf is a group with a handler,
 * and its host-aware form binds the host so that the handler gets it as first argument. The root
 * puts every subtree together and sets a hook that schedules the update check.
 */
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

// The wrapper keeps a reference to host but its own copy of run, so the host must outlive the
// returned command.
std::unique_ptr<cli::Command> leaf(std::string use, std::string shortDesc, const host::Host& host, HostHandler run) {
  return leaf(std::move(use), std::move(shortDesc),
              [&host, run](cli::Command& cmd, const std::vector<std::string>& args, const cli::Streams& io) {
                return run(host, cmd, args, io);
              });
}

base::Result<std::string> currentDir(const host::Host& host) {
  auto cwd = host.workingDir();
  if (!cwd) return base::refuse(2, cwd.error());
  return cwd;
}

// Both failures become refusals with code 2. Handlers pass that error on unchanged, so it stays
// distinct from the code 1 they use for their own refusals.
base::Result<repo::Context> detectRepo(const host::Host& host) {
  auto cwd = host.workingDir();
  if (!cwd) return base::refuse(2, cwd.error());
  auto ctx = repo::Detect(*cwd);
  if (!ctx) return base::refuse(2, ctx.error());
  return ctx;
}

std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build, const host::Host& host) {
  auto root = group("velk", "Halcyra developer CLI");
  root->longDesc = "Developer tooling for brunvik Halcyra projects.";
  root->version = cli::VersionLabel(version, build);
  // Captured by value because the hook is stored in the tree and can run after the reference
  // parameters are gone.
  root->preRun = [version, build](const cli::Streams& io) {
    cliupdate::MaybeScheduleBackgroundCheck(version, build, io);
  };
  root->add(newRunLocalCmd(host));
  root->add(newGitCmd(host));
  root->add(newDevicesCmd(host));
  root->add(newBootstrapCmd(host));
  root->add(newDoctorCmd(host));
  root->add(newWorkspaceCmd(host));
  root->add(newSecretsCmd(host));
  root->add(newToolsCmd(host));
  root->add(newPortsCmd(host));
  root->add(newCLIUpdateCmd(version, build, host));
  return root;
}

}  // namespace velk::cmd
