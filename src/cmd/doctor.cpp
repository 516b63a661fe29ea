#include <fmt/format.h>

#include <functional>

#include "base/file.h"
#include "base/path.h"
#include "devenv/node.h"
#include "sopstool/sops.h"
#include "tools/tools.h"
#include "cmd/commands.h"
#include "output/console.h"
#include "platform/platform.h"
#include "repo/repo.h"

namespace velk::cmd {
namespace {

using Resolver = std::function<base::Result<std::string>()>;

void checkTool(const std::string& name) {
  if (tools::CommandExists(name)) {
    output::writeErr(fmt::format("  \xE2\x9C\x85 {}\n", name));
  } else {
    output::writeErr(fmt::format("  \xE2\x9D\x8C {} (missing)\n", name));
  }
}

void checkChrome() {
  if (devenv::ChromeInstalled()) {
    output::writeErr("  \xE2\x9C\x85 chrome\n");
  } else {
    output::writeErr("  \xE2\x9D\x8C chrome (missing)\n");
  }
}

void checkManagedTool(const std::string& name, const Resolver& resolve) {
  if (auto path = resolve()) {
    output::writeErr(fmt::format("  \xE2\x9C\x85 {} ({})\n", name, *path));
  } else {
    output::writeErr(fmt::format("  \xE2\x9D\x8C {} (missing \xE2\x80\x94 run: velk tools ensure-sops)\n", name));
  }
}

void checkStack(const config::RunLocal& rl) {
  const std::string& stack = rl.TechStack;
  bool app = rl.Category == "app";
  if (stack == "hugo") {
    checkTool("hugo");
  } else if (stack == "nestjs" || stack == "nextjs" || stack == "react-native-expo") {
    checkTool("node");
    checkTool("npm");
    if (app) checkChrome();
  } else if (stack == "fastapi") {
    checkTool("python3");
  } else if (stack == "flutter") {
    checkTool("flutter");
    if (app) checkChrome();
  } else if (stack == "laravel") {
    checkTool("php");
  }
}

base::Result<void> runDoctor(cli::Command&, const std::vector<std::string>&) {
  auto ctx = detectRepo();
  if (!ctx) return std::unexpected(ctx.error());
  output::Info("Platform: {}", platform::Name());
  checkTool("git");
  checkTool("docker");
  checkManagedTool("sops", sopstool::ResolveSopsPath);
  if (platform::IsWindows()) {
    checkTool("nvm");
    checkTool("fvm");
  } else {
    // Tool versions come from mise, or from asdf when mise is missing.
    checkTool("mise");
    checkTool("asdf");
  }
  const auto& rl = ctx->Config;
  checkStack(rl);
  if (rl.Mobile && rl.Mobile->HasIos && platform::IsMacOS()) checkTool("xcrun");
  if (rl.Mobile && rl.Mobile->HasAndroid) checkTool("adb");
  if (base::fileExists(ctx->Root + "/" + ".tool-versions")) {
    output::Info("Running tool version bootstrap check...");
    // Its own messages say what went wrong; doctor still reports success.
    (void)tools::EnsureToolVersions(ctx->Root);
  }
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newDoctorCmd() { return leaf("doctor", "Check developer tool availability", runDoctor); }

}  // namespace velk::cmd
