/*
 * Starts the program: prepares signals and arguments, builds the root command on the process host
 * with the version and build texts, runs it against the process console and exits with the status
 * taken from the result.
 */
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/commands.h"
#include "executil/signals.h"
#include "host/host.h"
#include "output/console.h"
#include "platform/startup.h"

#ifndef VELK_VERSION
#define VELK_VERSION "0.0.0"
#endif
#ifndef VELK_BUILD
#define VELK_BUILD ""
#endif

int main(int argc, char** argv) {
  using namespace velk;
  executil::PrepareProcessSignals();
  std::vector<std::string> args = platform::PrepareProcess(argc, argv);
  auto host = host::NewProcessHost();
  auto root = cmd::NewRootCmd(VELK_VERSION, VELK_BUILD, *host);
  cli::AddDefaultCommands(*root);
  auto result = cli::Execute(*root, args, output::ProcessConsole());
  output::ExitNow(cli::ExitStatus(result));
}
