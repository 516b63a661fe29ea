/*
 * Starts the development server of a website repository for one of three stacks. The port is taken
 * from the configuration, not from args, and is checked before dependencies are installed or a
 * server is launched, so a conflict shows up before the slow work.
 */
#include <string>

#include "devenv/node.h"
#include "output/console.h"
#include "ports/ports.h"
#include "runlocal/runlocal.h"
#include "tools/tools.h"

namespace velk::runlocal {
namespace {

// Sites served from the homepage port fall back to the web port only when no
// homepage port is configured at all.
int homepagePort(const config::Ports& ports) { return ports.Homepage != 0 ? ports.Homepage : ports.Web; }

}  // namespace

base::Result<void> runNextJS(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  int port = repo.Config.ports.Web;
  if (auto r = ports::EnsurePortAvailable(port, args.Terminal, io); !r) return r;
  if (auto r = devenv::NPMInstall(repo.Root, false, io); !r) return r;
  io.info("Starting Next.js at http://localhost:{}/", port);
  // The bare "--" ends npm's own options, so --port reaches the dev script and not npm itself.
  return tools::ExecTool(repo.Root, "npm", {"run", "dev", "--", "--port", std::to_string(port)});
}

base::Result<void> runHugo(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  int port = homepagePort(repo.Config.ports);
  if (auto r = ports::EnsurePortAvailable(port, args.Terminal, io); !r) return r;
  io.info("Going to run the Hugo Server at http://localhost:{}/", port);
  // Hugo is run directly as a program, so this runner has no npm install step.
  return tools::ExecTool(repo.Root, "hugo", {"server", "--port", std::to_string(port)});
}

base::Result<void> runAstro(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  int port = homepagePort(repo.Config.ports);
  if (auto r = ports::EnsurePortAvailable(port, args.Terminal, io); !r) return r;
  if (auto r = devenv::NPMInstall(repo.Root, false, io); !r) return r;
  io.info("Going to run the Astro dev server at http://localhost:{}/", port);
  // The first "--" keeps the options that follow away from npm. A bare --host makes Astro listen
  // on the network addresses too, not just on localhost.
  return tools::ExecTool(repo.Root, "npm", {"exec", "--", "astro", "dev", "--port", std::to_string(port), "--host"});
}

}  // namespace velk::runlocal
