#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "host/host.h"
#include "repo/repo.h"

namespace velk::cmd {

// The tree of commands. Every handler is handed the host it is built with
// (which must outlive the tree) beside the console the framework hands it.
std::unique_ptr<cli::Command> NewRootCmd(const std::string& version, const std::string& build, const host::Host& host);

std::unique_ptr<cli::Command> newRunLocalCmd(const host::Host& host);
std::unique_ptr<cli::Command> newGitCmd(const host::Host& host);
std::unique_ptr<cli::Command> newDevicesCmd(const host::Host& host);
std::unique_ptr<cli::Command> newBootstrapCmd(const host::Host& host);
std::unique_ptr<cli::Command> newDoctorCmd(const host::Host& host);
std::unique_ptr<cli::Command> newWorkspaceCmd(const host::Host& host);
std::unique_ptr<cli::Command> newSecretsCmd(const host::Host& host);
std::unique_ptr<cli::Command> newToolsCmd(const host::Host& host);
std::unique_ptr<cli::Command> newPortsCmd(const host::Host& host);
std::unique_ptr<cli::Command> newCLIUpdateCmd(const std::string& version, const std::string& build,
                                              const host::Host& host);

// The host's working directory; refused with status 2 when it cannot be
// determined.
base::Result<std::string> currentDir(const host::Host& host);

// The repository around the host's working directory; refused with status 2
// when there is none.
base::Result<repo::Context> detectRepo(const host::Host& host);

// The help of run-local, which depends on the repository the user stands in:
// the text for a category, the command set up for a repository, and the help
// function (the plain help outside a repository).
// Whether the help lists --variation (a whitelabel repository with a build per
// variant).
enum class VariationFlag { hidden, shown };
std::string RunLocalUsage(const std::string& category, VariationFlag variation);
void configureRunLocalHelp(cli::Command& cmd, const repo::Context& ctx);
cli::HelpFunc runLocalHelp(const host::Host& host);

// Small builders that keep the tree readable.
std::unique_ptr<cli::Command> group(std::string use, std::string shortDesc);
std::unique_ptr<cli::Command> leaf(std::string use, std::string shortDesc, cli::Handler run);

// A handler of the tree: the cli::Handler with the host in front.
using HostHandler = base::Result<void> (*)(const host::Host&, cli::Command&, const std::vector<std::string>&,
                                           const cli::Streams&);
std::unique_ptr<cli::Command> leaf(std::string use, std::string shortDesc, const host::Host& host, HostHandler run);

}  // namespace velk::cmd
