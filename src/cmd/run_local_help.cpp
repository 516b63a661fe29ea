/*
 * Produces help for run-local that matches the repository it is asked in. The usage text is chosen
 * by category, and the variation flag appears only where whitelabel variants apply. Both the
 * command's handler and its help function go through the same configuring step, so the two show
 * the same text.
 */
#include "cmd/commands.h"

namespace velk::cmd {

std::string RunLocalUsage(const std::string& category, VariationFlag variation) {
  std::vector<std::string> lines = {"Start the local development server for the current repository", "", "Usage:"};
  if (category == "apps") {
    lines.insert(lines.end(), {
                                  "  velk run-local chrome",
                                  "  velk run-local macos",
                                  "  velk run-local windows",
                                  "  velk run-local linux",
                                  "  velk run-local ios-device <device-id>",
                                  "  velk run-local android-device <device-id>",
                                  "  velk run-local ios-simulator <simulator>",
                                  "  velk run-local android-emulator <emulator>",
                                  "",
                                  "List devices:",
                                  "  velk devices list",
                                  "  velk devices list --platform ios",
                                  "  velk devices list --platform android",
                                  "",
                                  "Simulator/emulator presets use os|model (e.g. ios26|iphone17pro, 35|pixel8).",
                                  "Physical devices use UDID or serial as device-id.",
                              });
  } else {
    lines.push_back("  velk run-local");
  }
  lines.insert(lines.end(), {"", "Flags:", "  -h, --help   help for run-local"});
  if (variation == VariationFlag::shown) lines.push_back("  -v, --variation string   Whitelabel variation id");
  std::string out;
  // The separator goes before every line but the first, so the text has no trailing newline: "a",
  // "", "b" becomes "a\n\nb".
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

void configureRunLocalHelp(cli::Command& cmd, const repo::Context& ctx) {
  const auto& wl = ctx.Config.whitelabel;
  // Both settings are required: whitelabel enabled without per-variant mode still hides the flag.
  bool perVariant = wl.Enabled && wl.PerVariant;
  cmd.longDesc = RunLocalUsage(ctx.Config.Category, perVariant ? VariationFlag::shown : VariationFlag::hidden);
  // Written in both cases, not only when hiding, so that a later call with another context
  // corrects an earlier one. The usage text above is plain text and has to be switched separately.
  if (cli::Flag* f = cmd.findFlag("variation")) f->hidden = !perVariant;
}

cli::HelpFunc runLocalHelp(const host::Host& host) {
  return [&host](cli::Command& cmd, const output::Console& io) {
    // Help must also work outside a repository. If the directory or the repository can't be
    // determined, the error is dropped and the command is printed with the description it already
    // has.
    if (auto cwd = host.workingDir())
      if (auto ctx = repo::Detect(*cwd)) configureRunLocalHelp(cmd, *ctx);
    io.out(cli::HelpText(cmd));
  };
}

}  // namespace velk::cmd
