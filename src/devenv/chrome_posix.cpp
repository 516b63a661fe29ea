/*
 * Looks for Chrome or Chromium, on macOS first as an application bundle and otherwise as a
 * command, stopping at the first hit.
 */
#include "base/file.h"
#include "devenv/node.h"
#include "platform/platform.h"
#include "tools/tools.h"

namespace velk::devenv {

bool ChromeInstalled(const executil::Runner& runner) {
  if (platform::IsMacOS() && base::fileExists("/Applications/Google Chrome.app")) return true;
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"})
    if (tools::CommandExists(name, runner)) return true;
  return false;
}

}  // namespace velk::devenv
