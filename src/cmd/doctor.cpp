/*
 * Reports which developer tools are present for the current repository. A fixed set is checked
 * first, then the version managers of the platform, then what the tech stack and mobile settings
 * call for. Each check prints one line and returns nothing, so a missing tool does not make the
 * command fail.
 */
#include <fmt/format.h>

#include <functional>

#include "base/file.h"
#include "base/path.h"
#include "cmd/commands.h"
#include "devenv/node.h"
#include "output/console.h"
#include "platform/platform.h"
#include "repo/repo.h"
#include "sopstool/sops.h"
#include "tools/tools.h"

namespace velk::cmd {
namespace {

using Resolver = std::function<base::Result<std::string>()>;

void checkTool(const host::Host& host, const cli::Streams& io, const std::string& name) {
  if (tools::CommandExists(name, host.runner())) {
    io.err(fmt::format("  \xE2\x9C\x85 {}\n", name));
  } else {
    io.err(fmt::format("  \xE2\x9D\x8C {} (missing)\n", name));
  }
}

void checkChrome(const host::Host& host, const cli::Streams& io) {
  if (devenv::ChromeInstalled(host.runner())) {
    io.err("  \xE2\x9C\x85 chrome\n");
  } else {
    io.err("  \xE2\x9D\x8C chrome (missing)\n");
  }
}

// Takes a resolver instead of searching by name, so the line can show the path that was found. On
// failure the resolver's error is dropped and the command that installs the tool is named.
void checkManagedTool(const cli::Streams& io, const std::string& name, const Resolver& resolve) {
  if (auto path = resolve()) {
    io.err(fmt::format("  \xE2\x9C\x85 {} ({})\n", name, *path));
  } else {
    io.err(fmt::format("  \xE2\x9D\x8C {} (missing \u2014 run: velk tools ensure-sops)\n", name));
  }
}

// A stack not named here adds no lines.
void checkStack(const host::Host& host, const cli::Streams& io, const config::RunLocal& rl) {
  const std::string& stack = rl.TechStack;
  bool app = rl.Category == "app";
  if (stack == "hugo") {
    checkTool(host, io, "hugo");
  } else if (stack == "nestjs" || stack == "nextjs" || stack == "react-native-expo") {
    checkTool(host, io, "node");
    checkTool(host, io, "npm");
    if (app) checkChrome(host, io);
  } else if (stack == "fastapi") {
    checkTool(host, io, "python3");
  } else if (stack == "flutter") {
    checkTool(host, io, "flutter");
    if (app) checkChrome(host, io);
  } else if (stack == "laravel") {
    checkTool(host, io, "php");
  }
}

base::Result<void> runDoctor(const host::Host& host, cli::Command&, const std::vector<std::string>&,
                             const cli::Streams& io) {
  // The later checks depend on the repository's configuration, so without a repository the command
  // fails before printing any result.
  auto ctx = detectRepo(host);
  if (!ctx) return std::unexpected(ctx.error());
  io.info("Platform: {}", platform::Name());
  checkTool(host, io, "git");
  checkTool(host, io, "docker");
  checkManagedTool(io, "sops", sopstool::ResolveSopsPath);
  if (platform::IsWindows()) {
    checkTool(host, io, "nvm");
    checkTool(host, io, "fvm");
  } else {
    // Tool versions come from mise, or from asdf when mise is missing.
    checkTool(host, io, "mise");
    // Both managers are listed regardless of each other, so a machine with only mise shows asdf as
    // missing.
    checkTool(host, io, "asdf");
  }
  const auto& rl = ctx->Config;
  checkStack(host, io, rl);
  // xcrun exists only on macOS, so elsewhere an iOS project is not told that it is missing. adb is
  // checked on every platform.
  if (rl.Mobile && rl.Mobile->HasIos && platform::IsMacOS()) checkTool(host, io, "xcrun");
  if (rl.Mobile && rl.Mobile->HasAndroid) checkTool(host, io, "adb");
  // Without a .tool-versions file at the repository root there is nothing to ensure, and this step
  // is skipped.
  if (base::fileExists(ctx->Root + "/" + ".tool-versions")) {
    io.info("Running tool version bootstrap check...");
    // Its own messages say what went wrong; doctor still reports success.
    (void)tools::EnsureToolVersions(ctx->Root, io, host.runner());
  }
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newDoctorCmd(const host::Host& host) {
  return leaf("doctor", "Check developer tool availability", host, runDoctor);
}

}  // namespace velk::cmd
