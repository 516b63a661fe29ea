/*
 * Reports whether a Chrome or Chromium browser is present, trying the macOS application path
 * before the command names and stopping at the first match.
 */
#include "base/file.h"
#include "bootstrap/node.h"
#include "bootstrap/tools.h"
#include "platform/platform.h"

namespace velk::bootstrap {

bool ChromeInstalled() {
  if (platform::IsMacOS() && base::fileExists("/Applications/Google Chrome.app")) return true;
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"})
    if (CommandExists(name)) return true;
  return false;
}

}  // namespace velk::bootstrap
