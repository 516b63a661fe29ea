#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

// What a TAB press offers for the arguments that name things of the
// repository the user stands in. Every completer here is quiet and quick: no
// git, no prompt, no message, and outside programs only under a deadline.
namespace velk::cmd {

// run-local: the run targets this app repository accepts, then the devices
// of the chosen target.
std::vector<cli::Candidate> completeRunLocal(cli::Command& cmd, const std::vector<std::string>& args,
                                             std::string_view partial);

// secrets view, edit, encrypt and repair: the GitOps repository's secrets
// files, named the way the file argument is resolved.
cli::ArgCompleter secretsFileCompleter(bool withManaged, bool severalFiles);

// devices list --platform.
std::vector<cli::Candidate> completePlatform(std::string_view partial);

// The repository around `dir`, found by its .git entry; empty outside one.
std::string repositoryRootAround(const std::string& dir);

}  // namespace velk::cmd
