/*
 * Runs an app repository with Flutter or Expo on a browser, desktop, simulator, emulator or
 * device. Both runners first call resolveMobileContext, which writes the target, instance, port
 * and device into their own copy of the arguments; the later steps read them from there.
 * Dependencies are installed next, then the device is prepared and the app tool is started. The
 * browser takes a path of its own, with a check for Chrome in place of the second device
 * preparation.
 */
#include "runlocal/mobile.h"

#include <string>
#include <vector>

#include "base/quote.h"
#include "devenv/node.h"
#include "mobile/prepare.h"
#include "mobile/targets.h"
#include "output/console.h"
#include "ports/ports.h"
#include "runlocal/runlocal.h"
#include "tools/tools.h"

namespace velk::runlocal {
namespace {

// The device handed to the app tool for a target other than the browser.
base::Result<std::string> prepareRunDevice(const std::string& root, const std::string& target, const RunLocalArgs& args,
                                           const output::Console& io) {
  // The emulator gets OS, model and ID as the user gave them, because resolveMobileContext leaves
  // it alone. For other targets DeviceID already holds the device settled there.
  if (target == "android-emulator") return mobile::PrepareAndroidEmulator(root, args.OS, args.Model, args.DeviceID, io);
  return mobile::PrepareDevice(root, args.Target, args.DeviceID, io);
}

std::vector<std::string> flutterRunArgs(const RunLocalArgs& args, const std::string& device,
                                        const std::vector<std::string>& envFiles) {
  // The web port is passed for all targets, not just the browser. Each env file adds an argument
  // in configured order: "env/dev.json" becomes "--dart-define-from-file=env/dev.json".
  std::vector<std::string> out = {"run", "--no-enable-impeller", "--web-port", std::to_string(args.Port), "-d", device};
  for (const std::string& file : envFiles) out.push_back("--dart-define-from-file=" + file);
  return out;
}

// Puts the npm prefix before an Expo command: {"start", "--web"} becomes npm exec -- expo start
// --web. Without the "--", npm would read the options as its own.
std::vector<std::string> expoArgs(std::initializer_list<std::string> tail) {
  std::vector<std::string> out = {"exec", "--", "expo"};
  out.insert(out.end(), tail);
  return out;
}

// The same four names as kDeviceRunTargets in args.cpp; the lists are separate, so a new device
// target has to be added to both.
bool isDeviceTarget(const std::string& t) {
  return t == "ios-device" || t == "ios-simulator" || t == "android-device" || t == "android-emulator";
}

base::Result<void> runExpoWeb(const repo::Context& repo, const RunLocalArgs& args, const output::Console& io) {
  if (auto r = devenv::EnsureChrome(io); !r) return r;
  // runExpo branches off to here before its own port check, so the browser run needs this one.
  if (auto r = ports::EnsurePortAvailable(args.Port, args.Terminal, io); !r) return r;
  logEnvFiles(repo.Config.EnvFiles, io);
  if (auto r = devenv::ApplyExpoEnvFiles(repo.Root, repo.Config.EnvFiles); !r) return r;
  io.info("Starting Expo web at http://localhost:{}/ ...", args.Port);
  return tools::ExecTool(repo.Root, "npm", expoArgs({"start", "--web", "--port", std::to_string(args.Port)}));
}

}  // namespace

base::Result<void> resolveMobileContext(const config::RunLocal& cfg, RunLocalArgs& args, const output::Console& io) {
  if (!cfg.Mobile) return base::ok();
  args.Target = mobile::NormalizeTarget(args.Target);
  // A run that names no target goes to the browser.
  if (args.Target.empty()) args.Target = "chrome";
  const config::Ports& ports = cfg.ports;
  // The slot is chosen first and the port is then derived from it, so both calls must be given the
  // same base, stride and target.
  auto instance = mobile::PickFreeInstance(ports.AppPortBase, ports.Stride, args.Target);
  if (!instance) return std::unexpected(instance.error());
  args.Instance = *instance;
  auto port = mobile::ResolvePortForRun(ports.AppPortBase, ports.Stride, args.Target, args.Instance);
  if (!port) return std::unexpected(port.error());
  args.Port = *port;
  // DeviceIDForTarget reduces OS, model and ID to one identifier, and the device PrepareDevice
  // returns replaces DeviceID for the runner to use.
  if (args.Target != "android-emulator") {
    auto device = mobile::PrepareDevice("", args.Target,
                                        mobile::DeviceIDForTarget(args.Target, args.OS, args.Model, args.DeviceID), io);
    if (!device) return std::unexpected(device.error());
    args.DeviceID = *device;
  }
  return base::ok();
}

base::Result<void> runFlutter(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  if (auto r = resolveMobileContext(repo.Config, args, io); !r) return r;
  // Needs the port settled just above, and comes before the downloads so that a conflict is
  // reported early.
  if (auto r = ports::EnsurePortAvailable(args.Port, args.Terminal, io); !r) return r;
  io.info("Installing dependencies...");
  // Packages are fetched before localizations are generated, since the generator works on a
  // project whose packages are resolved.
  if (auto r = tools::ExecTool(repo.Root, "flutter", {"pub", "get"}); !r) return r;
  io.info("Generating localizations...");
  if (auto r = tools::ExecTool(repo.Root, "flutter", {"gen-l10n"}); !r) return r;
  io.ok("Done!");
  logEnvFiles(repo.Config.EnvFiles, io);

  std::string target = mobile::NormalizeTarget(args.Target);
  // Both branches assign the device, so the one error check after them covers either path.
  base::Result<std::string> device;
  if (target == "chrome") {
    if (auto r = devenv::EnsureChrome(io); !r) return r;
    device = args.DeviceID;
  } else {
    device = prepareRunDevice(repo.Root, target, args, io);
  }
  if (!device) return std::unexpected(device.error());
  // The device name is escaped for the terminal only; the tool below gets it unchanged.
  io.info("Going to run Flutter on target {} (device {}, port {})...", args.Target, base::escapeControls(*device),
          args.Port);
  return tools::ExecTool(repo.Root, "flutter", flutterRunArgs(args, *device, repo.Config.EnvFiles));
}

base::Result<void> runExpo(const repo::Context& repo, RunLocalArgs args, const output::Console& io) {
  if (auto r = resolveMobileContext(repo.Config, args, io); !r) return r;
  std::string target = mobile::NormalizeTarget(args.Target);
  if (auto r = devenv::NPMInstall(repo.Root, false, io); !r) return r;
  if (target == "chrome") return runExpoWeb(repo, args, io);

  // Of the known targets, macos, windows and linux get this port check; the four device targets go
  // straight on to preparation.
  if (!isDeviceTarget(target)) {
    if (auto r = ports::EnsurePortAvailable(args.Port, args.Terminal, io); !r) return r;
  }
  auto device = prepareRunDevice(repo.Root, target, args, io);
  if (!device) return std::unexpected(device.error());
  io.info("Starting Expo for target {} (device {}, Metro port {})...", args.Target, base::escapeControls(*device),
          args.Port);
  std::string port = std::to_string(args.Port);
  if (target == "android-emulator" || target == "android-device") {
    // Android takes two commands: the first builds and installs the app on the device, the second
    // serves it on the chosen port and opens it. If the build fails, the server is not started.
    if (auto r = tools::ExecTool(repo.Root, "npm", expoArgs({"run:android", "--device", *device})); !r) return r;
    return tools::ExecTool(repo.Root, "npm", expoArgs({"start", "--dev-client", "--port", port, "--android"}));
  }
  // On iOS the one command builds, installs and launches the app, so no separate start follows.
  if (target == "ios-simulator" || target == "ios-device")
    return tools::ExecTool(repo.Root, "npm", expoArgs({"run:ios", "--device", *device}));
  return tools::ExecTool(repo.Root, "npm", expoArgs({"start", "--dev-client", "--port", port}));
}

}  // namespace velk::runlocal
