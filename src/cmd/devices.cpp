/*
 * Builds the devices command, whose list subcommand passes its platform filter and output format
 * to the device listing.
 */
#include <memory>

#include "cmd/commands.h"
#include "cmd/complete.h"
#include "devices/devices.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newDevicesCmd(const host::Host&) {
  auto devices = group("devices", "List mobile development devices");
  struct Options {
    std::string platform;
    bool json = false;
  };
  // The flags write through plain pointers into these options, and the handler reads them later.
  // Its shared ownership keeps them alive after this function returns.
  auto opts = std::make_shared<Options>();
  auto list = leaf("list", "List iOS and Android devices",
                   [opts](cli::Command&, const std::vector<std::string>&, const cli::Streams& io) {
                     return devices::List(opts->platform, opts->json, io);
                   });
  list->addFlag(cli::NewStringFlag("platform", 0, "all", "Filter: ios, android, or all", &opts->platform))
      .completeValue = completePlatform;
  list->addFlag(cli::NewBoolFlag("json", 0, "Output JSON", &opts->json));
  devices->add(std::move(list));
  return devices;
}

}  // namespace velk::cmd
