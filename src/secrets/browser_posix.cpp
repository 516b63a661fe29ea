#include "platform/env.h"
#include "secrets/login_internal.h"

namespace velk::secrets {

// The user's choice in $BROWSER wins; otherwise the desktop's opener. The URL
// is one argument of a program started without a shell.
BrowserCommand browserCommand(const std::string& url) {
  std::string browser = platform::getEnvOr("BROWSER");
  if (!browser.empty()) return {browser, {url}};
#ifdef __APPLE__
  return {"open", {url}};
#else
  return {"xdg-open", {url}};
#endif
}

}  // namespace velk::secrets
