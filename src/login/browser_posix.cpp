#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "executil/executil.h"
#include "login/internal.h"
#include "platform/env.h"
#include "platform/platform.h"

namespace velk::login {

// The user's choice in $BROWSER wins; otherwise the desktop's opener. The URL
// is one argument of a program started without a shell.
BrowserCommand browserCommand(const std::string& url) {
  std::string browser = platform::GetEnvOr("BROWSER");
  if (!browser.empty()) return {browser, {url}};
#if VELK_MACOS_BRANCHES
  return {"open", {url}};
#else
  return {"xdg-open", {url}};
#endif
}

// On a machine without a desktop (an SSH session, a container) xdg-open
// starts fine and then fails: only its exit status tells the user to open
// the URL by hand.
bool openBrowserWithin(const std::string& url, std::chrono::milliseconds patience) {
  BrowserCommand cmd = browserCommand(url);
  auto started = executil::Start(cmd.program, cmd.args, {});
  if (!started) return false;
  auto pid = static_cast<pid_t>(*started);
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (got < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velk::login
