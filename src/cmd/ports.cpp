#include <fmt/format.h>

#include "cmd/commands.h"
#include "mobile/targets.h"
#include "output/console.h"
#include "repo/repo.h"

namespace velk::cmd {
namespace {

base::Result<void> runPorts(cli::Command&, const std::vector<std::string>&) {
  auto ctx = repo::DetectFromCWD();
  if (!ctx) output::Die(2, "{}", ctx.error().message);
  const auto& ports = ctx->Config.ports;
  if (ports.BackendAPI > 0) output::writeOut(fmt::format("backendApi: {}\n", ports.BackendAPI));
  if (ports.Web > 0) output::writeOut(fmt::format("web: {}\n", ports.Web));
  if (ports.Homepage > 0) output::writeOut(fmt::format("homepage: {}\n", ports.Homepage));
  if (ports.AppPortBase > 0) {
    int stride = ports.Stride == 0 ? 20 : ports.Stride;
    int slots = ports.MobileSlots == 0 ? 4 : ports.MobileSlots;
    output::writeOut(mobile::FormatAppPortBlock(ports.AppPortBase, stride, slots) + "\n");
  }
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newPortsCmd() {
  return leaf("ports", "Show configured local ports for the current repository", runPorts);
}

}  // namespace velk::cmd
