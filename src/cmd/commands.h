#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "repo/repo.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build);

std::unique_ptr<cli::Command> newRunLocalCmd();
std::unique_ptr<cli::Command> newGitCmd();
std::unique_ptr<cli::Command> newDevicesCmd();
std::unique_ptr<cli::Command> newBootstrapCmd();
std::unique_ptr<cli::Command> newDoctorCmd();
std::unique_ptr<cli::Command> newWorkspaceCmd();
std::unique_ptr<cli::Command> newSecretsCmd();
std::unique_ptr<cli::Command> newToolsCmd();
std::unique_ptr<cli::Command> newPortsCmd();
std::unique_ptr<cli::Command> newCLIUpdateCmd(const std::string& version, const std::string& build);

// The current working directory; refused with status 2 when it cannot be
// determined.
base::Result<std::string> currentDir();

// The repository around the current directory; refused with status 2 when
// there is none.
base::Result<repo::Context> detectRepo();

// The help of run-local, which depends on the repository the user stands in:
// the text for a category, the command set up for a repository, and the help
// function (the plain help outside a repository).
std::string RunLocalUsage(const std::string& category, bool perVariant);
void configureRunLocalHelp(cli::Command& cmd, const repo::Context& ctx);
void runLocalHelp(cli::Command& cmd, const cli::Streams& io);

// Small builders that keep the tree readable.
std::unique_ptr<cli::Command> group(std::string use, std::string shortDesc);
std::unique_ptr<cli::Command> leaf(std::string use, std::string shortDesc, cli::Handler run);

}  // namespace velk::cmd
