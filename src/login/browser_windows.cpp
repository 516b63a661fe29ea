#include "executil/executil.h"
#include "login/internal.h"

namespace velk::login {

BrowserCommand browserCommand(const std::string& url) { return {"rundll32", {"url.dll,FileProtocolHandler", url}}; }

// rundll32 hands the URL to the shell and is not waited for: its exit
// status says nothing about whether a browser took the URL.
bool openBrowserWithin(const std::string& url, std::chrono::milliseconds) {
  BrowserCommand cmd = browserCommand(url);
  return executil::Start(cmd.program, cmd.args, {}).has_value();
}

}  // namespace velk::login
