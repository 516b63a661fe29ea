#include "devices/devices.h"
#include "cmd/commands.h"
#include "cmd/complete.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newDevicesCmd() {
  auto devices = group("devices", "List mobile development devices");
  auto list = leaf("list", "List iOS and Android devices", [](cli::Command& cmd, const std::vector<std::string>&) {
    return devices::List(cmd.stringFlag("platform"), cmd.boolFlag("json"));
  });
  list->addFlag(cli::stringFlag("platform", 0, "all", "Filter: ios, android, or all")).completeValue = completePlatform;
  list->addFlag(cli::boolFlag("json", 0, "Output JSON"));
  devices->add(std::move(list));
  return devices;
}

}  // namespace velk::cmd
