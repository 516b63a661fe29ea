/*
 * Declares what a local development run is made of: the entry point Run, the steps around it and
 * one runner per stack. Run and the runners take the same three parameters and return
 * base::Result<void>, so a runner can be chosen once as a Runner pointer and called without the
 * caller knowing the stack. The validation and whitelabel steps can fail and end a run, while the
 * two log functions have no result to check.
 */
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/run_local.h"
#include "output/console.h"
#include "repo/repo.h"
#include "runlocal/args.h"

namespace velk::runlocal {

// Logs the repository, applies a whitelabel variation, makes the pinned tools
// ready and runs the stack's development server in the foreground.
base::Result<void> Run(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
void logRepoContext(const repo::Context& repo, const output::Console& io);
// Takes no console, so a rejected variation can be reported only through the returned error.
base::Result<void> validateVariationArg(const config::RunLocal& cfg, const std::string& variation);
base::Result<void> handleWhitelabel(const repo::Context& repo, const std::string& variation, const output::Console& io);
void logEnvFiles(const std::vector<std::string>& paths, const output::Console& io);

// Every runner: (repository, arguments) → the development server's result.
using Runner = base::Result<void> (*)(const repo::Context&, RunLocalArgs, const output::Console&);

// The signature has to stay equal to Runner's for the pointer conversion to compile; args comes by
// value, so a runner has its own copy.
base::Result<void> runNestJS(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
base::Result<void> runFastAPI(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
base::Result<void> runLaravel(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
base::Result<void> runNextJS(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
base::Result<void> runHugo(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
base::Result<void> runAstro(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
base::Result<void> runFlutter(const repo::Context& repo, RunLocalArgs args, const output::Console& io);
base::Result<void> runExpo(const repo::Context& repo, RunLocalArgs args, const output::Console& io);

}  // namespace velk::runlocal
