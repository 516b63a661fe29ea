#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "host/host.h"

// What a TAB press offers for the arguments that name things of the
// repository the user stands in. Every completer here is quiet and quick: no
// git, no prompt, no message, and outside programs only under a deadline.
namespace velk::cmd {

// run-local: the run targets this app repository accepts, then the devices
// of the chosen target.
cli::ArgCompleter runLocalCompleter(const host::Host& host);

// secrets view, edit, encrypt and repair: the GitOps repository's secrets
// files, named the way the file argument is resolved.
// Whether the Terraform-managed generated.yaml files are offered too (view
// reads them; the commands that write refuse them).
enum class ManagedFiles { left_out, offered };
// Whether the command takes one file or several.
enum class FileCount { one, several };
cli::ArgCompleter secretsFileCompleter(const host::Host& host, ManagedFiles managed, FileCount count);

// devices list --platform.
std::vector<cli::Candidate> completePlatform(std::string_view partial);

// The repository around `dir`, found by its .git entry; empty outside one.
std::string repositoryRootAround(const std::string& dir);

}  // namespace velk::cmd
