/*
 * Builds the cli-update command with its two subcommands. Both read the manifest address from the
 * host's environment when they run: check compares the release with the running version and prints
 * the outcome, while update-now hands over to the installer.
 */
#include "base/quote.h"
#include "cliupdate/update.h"
#include "cliupdate/version.h"
#include "cmd/commands.h"
#include "output/console.h"

namespace velk::cmd {
namespace {

// Where the release manifest is read: the environment may point elsewhere.
std::string versionURL(const host::Host& host) { return host.getEnvOr("VELK_CLI_VERSION_URL"); }

base::Result<void> runCheck(const std::string& version, const std::string& build, const host::Host& host,
                            const cli::Streams& io) {
  auto checked = cliupdate::Check(version, build, versionURL(host));
  if (!checked) return base::fail(checked.error().error);
  // Manifest warnings come before the verdict, whether or not an update is available.
  cliupdate::WarnAboutManifest(checked->manifest, io);
  std::string current = cliupdate::CurrentVersion{version, build}.Label();
  if (checked->newer) {
    // The label comes from the fetched manifest, so control characters in it are escaped before
    // they reach the terminal.
    io.info("Update available: {} (current {})", base::escapeControls(checked->manifest.Label()), current);
  } else {
    io.ok("velk CLI is up to date ({}).", current);
  }
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newCLIUpdateCmd(const std::string& version, const std::string& build,
                                              const host::Host& host) {
  auto update = group("cli-update", "Check for and install velk CLI updates");
  update->add(leaf("check", "Check whether a newer velk CLI release is available",
                   [version, build, &host](cli::Command&, const std::vector<std::string>&, const cli::Streams& io) {
                     return runCheck(version, build, host, io);
                   }));
  update->add(leaf("update-now", "Download and install the latest velk CLI release",
                   [version, build, &host](cli::Command&, const std::vector<std::string>&, const cli::Streams& io) {
                     return cliupdate::UpdateNow(version, build, versionURL(host), io);
                   }));
  return update;
}

}  // namespace velk::cmd
