#include <cstdlib>

#include <fmt/format.h>

#include "cmd/commands.h"
#include "mobile/targets.h"
#include "output/console.h"
#include "repo/repo.h"

namespace velk::cmd {
namespace {

constexpr long long kHighestPort = 65535;

// The block's ports and the next block's start are sums of base and offsets:
// a base or stride that takes them out of the port range is a broken
// configuration, and near the int limit the sums would not even be numbers.
base::Result<void> requirePortBlockInRange(int first, int stride) {
  long long last = static_cast<long long>(first) + 11;
  if (last > kHighestPort) {
    return base::refuse(1,
                        "ports.appPortBase {} puts the app port block at {}\u2013{}, outside the port range "
                        "1\u201365535",
                        first, first, last);
  }
  if (std::llabs(stride) > kHighestPort) {
    return base::refuse(1, "ports.stride {} is out of range: app port blocks lie at most 65535 apart", stride);
  }
  return base::ok();
}

base::Result<void> runPorts(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                            const cli::Streams& io) {
  auto ctx = detectRepo(host);
  if (!ctx) return std::unexpected(ctx.error());
  const auto& ports = ctx->Config.ports;
  int stride = ports.Stride == 0 ? 20 : ports.Stride;
  if (ports.AppPortBase > 0) {
    if (auto r = requirePortBlockInRange(ports.AppPortBase, stride); !r) return r;
  }
  if (ports.BackendAPI > 0) io.out(fmt::format("backendApi: {}\n", ports.BackendAPI));
  if (ports.Web > 0) io.out(fmt::format("web: {}\n", ports.Web));
  if (ports.Homepage > 0) io.out(fmt::format("homepage: {}\n", ports.Homepage));
  if (ports.AppPortBase > 0) {
    int slots = ports.MobileSlots == 0 ? 4 : ports.MobileSlots;
    io.out(mobile::FormatAppPortBlock(ports.AppPortBase, stride, slots) + "\n");
  }
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newPortsCmd(const host::Host& host) {
  return leaf("ports", "Show configured local ports for the current repository", host, runPorts);
}

}  // namespace velk::cmd
