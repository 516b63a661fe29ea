/*
 * Carries out run-local once the arguments are parsed. Run prints what is known of the repository,
 * checks and applies a whitelabel variation, checks the tool versions, and then hands over to the
 * runner registered for the tech stack. The first failure ends the run, so a runner can rely on
 * the earlier steps having succeeded.
 */
#include "runlocal/runlocal.h"

#include <map>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "executil/executil.h"
#include "output/console.h"
#include "tools/tools.h"

namespace velk::runlocal {

void logRepoContext(const repo::Context& repo, const output::Console& io) {
  const auto& cfg = repo.Config;
  // Every name here comes from the repository's file, which anyone with push
  // access writes: none of it may reach the terminal as a control sequence.
  using base::escapeControls;
  io.info("Repository: {} ({})", escapeControls(cfg.DisplayName), escapeControls(cfg.RepoID));
  io.info("Category: {} | Tech stack: {} | Project: {}", escapeControls(cfg.Category), escapeControls(cfg.TechStack),
          escapeControls(cfg.ProjectID));
  // A port of 0 means none is configured, and its line is left out.
  if (cfg.ports.BackendAPI > 0) io.info("Backend API port: {}", cfg.ports.BackendAPI);
  if (cfg.ports.Web > 0) io.info("Web port: {}", cfg.ports.Web);
  if (cfg.ports.Homepage > 0) io.info("Homepage port: {}", cfg.ports.Homepage);
  if (cfg.Mobile) io.info("Mobile default target: {}", escapeControls(cfg.Mobile->DefaultTarget));
}

base::Result<void> validateVariationArg(const config::RunLocal& cfg, const std::string& variation) {
  // No variation was asked for, which is fine in any repository. Otherwise both flags must be set:
  // Enabled without PerVariant is still refused.
  if (variation.empty()) return base::ok();
  if (!cfg.whitelabel.Enabled) return base::fail("--variation is not available in non-whitelabel projects");
  if (!cfg.whitelabel.PerVariant) return base::fail("--variation is only allowed in per-variant repositories");
  return base::ok();
}

base::Result<void> handleWhitelabel(const repo::Context& repo, const std::string& variation,
                                    const output::Console& io) {
  // The script belongs to the repository being run. It is handed to bash by path, so it does not
  // need its executable bit.
  std::string script = base::joinPath({repo.Root, "dev-scripts", "create-whitelabel-variation.sh"});
  if (!base::fileExists(script)) return base::refuse(1, "whitelabel script not found: {}", script);
  io.info("Applying whitelabel variation {}...", variation);
  return executil::RunInteractive("bash", {script, variation}, repo.Root, {});
}

void logEnvFiles(const std::vector<std::string>& paths, const output::Console& io) {
  if (paths.empty()) return;
  io.info("Using these env files:");
  for (const auto& p : paths) io.info("  - {}", p);
}

base::Result<void> Run(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  // Keys must equal the configured tech stack exactly, letter case included: "nestjs" is found,
  // "NestJS" is not. A new stack needs a runner and an entry here. The "gitops" stack of the
  // built-in GitOps configuration has no entry and ends in the unsupported error below.
  static const std::map<std::string, Runner, std::less<>> runners = {
      {"hugo", runHugo},       {"astro", runAstro},     {"nestjs", runNestJS},   {"nextjs", runNextJS},
      {"fastapi", runFastAPI}, {"flutter", runFlutter}, {"laravel", runLaravel}, {"react-native-expo", runExpo},
  };
  logRepoContext(repo, io);
  // Comes before the script is run, so a refused variation changes nothing in the repository.
  if (auto r = validateVariationArg(repo.Config, args.Variation); !r) return base::refuse(1, r.error());
  if (!args.Variation.empty()) {
    if (auto r = handleWhitelabel(repo, args.Variation, io); !r) return r;
  }
  if (auto r = tools::EnsureToolVersions(repo.Root, io); !r) return r;
  auto it = runners.find(repo.Config.TechStack);
  if (it == runners.end()) return base::fail("unsupported tech stack: {}", base::escapeControls(repo.Config.TechStack));
  // args is moved into the runner and must not be read afterwards. The runner owns its copy, which
  // the mobile runners fill in further.
  return it->second(repo, std::move(args), io);
}

}  // namespace velk::runlocal
