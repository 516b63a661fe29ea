#pragma once

// The steps of the browser login, reachable from tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/console.h"
#include "secrets/credentials.h"
#include "secrets/workspace.h"

namespace velk::secrets {

// The backend's description of the identity provider for native clients.
struct oidcConfig {
  std::string AuthorizeURL;
  std::string ClientID;
  std::string Scope;
  std::string TokenURL;
};

struct tokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::int64_t ExpiresIn = 0;
};

struct openbaoBrokerResponse {
  std::string OpenbaoAddr;
  std::string Token;
  std::string OpenbaoNamespace;
  std::int64_t LeaseDurationSeconds = 0;
};

struct callbackResult {
  std::string code;
  std::string state;
};

inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr std::string_view kCompletionPage =
    "<html><body><h2>Halcyra</h2><p>Login complete. You can close this window.</p></body></html>";

// What a test replaces: the browser start and the wait for the callback.
struct LoginHooks {
  std::function<bool(const std::string& url)> openBrowser;
  std::chrono::milliseconds callbackWait = std::chrono::seconds(180);
};

base::Result<StoredCredentials> loginInteractive(const WorkspaceContext& ws, const LoginHooks& hooks,
                                                 const output::Console& io);

base::Result<oidcConfig> loadOidcConfig(const std::string& backendURL);
// n characters of unpadded base64url over n random bytes.
base::Result<std::string> randomString(size_t n);
std::string codeChallenge(std::string_view verifier);
std::string base64URL(std::string_view bytes);
base::Result<tokenResponse> exchangeCode(const oidcConfig& cfg, const std::string& code, const std::string& redirectURI,
                                         const std::string& verifier);
base::Result<std::string> resolveOrganizationID(const std::string& backendURL, const std::string& accessToken,
                                                const std::string& slug);
// A broker answer of 400 or more fails with kind http_status and the status
// as code, which tells a rejected access token apart.
base::Result<openbaoBrokerResponse> fetchOpenbaoEditorToken(const std::string& backendURL,
                                                            const std::string& accessToken,
                                                            const std::string& organizationID);
// Starts the user's browser on url; false when it could not be started.
// Where the opener reports (xdg-open, open, $BROWSER), its exit status is
// waited for up to patience: it returns once it has handed the URL over, and
// a failure means no browser took it. One still running by then counts as
// started, since a browser named in $BROWSER may stay in the foreground.
bool openBrowser(const std::string& url);
bool openBrowserWithin(const std::string& url, std::chrono::milliseconds patience);
// The program and arguments that open url in a browser on this system.
struct BrowserCommand {
  std::string program;
  std::vector<std::string> args;
};
BrowserCommand browserCommand(const std::string& url);

// The URL with every trailing "/" removed.
std::string trimTrailingSlashes(std::string_view url);
// An absolute http or https URL with a host, which alone may be handed to
// the browser.
bool isBrowserURL(std::string_view url);
// `authorizeUrl` with the login's parameters set (replacing any of the same
// name) and the whole query sorted by name.
base::Result<std::string> buildAuthorizeURL(const std::string& authorizeURL,
                                            const std::map<std::string, std::string>& params);
// Form encoding: names sorted, each value escaped for a query component.
std::string encodeForm(const std::multimap<std::string, std::string>& values);
std::string queryEscape(std::string_view s);
std::string queryUnescapeOr(std::string_view s, bool& ok);
// One path segment: "/" and the other delimiters percent-encoded.
std::string pathEscape(std::string_view s);
// The first value of each name in a raw query string.
std::map<std::string, std::string> firstQueryValues(std::string_view rawQuery);

// An RFC 3339 date-time in whole seconds with the given offset from UTC.
std::string formatRFC3339(std::time_t t, long utcOffsetSeconds);

// How long a callback connection may stay without a whole request, and how
// many may be open at once before the oldest idle one is dropped.
struct CallbackLimits {
  std::chrono::milliseconds idle = std::chrono::seconds(5);
  std::size_t maxConnections = 32;
};

// A loopback HTTP server for the login's redirect. Every request gets the
// completion page; the first request to the callback path that carries a
// code and the expected state hands them to wait(). Closed when destroyed.
class CallbackServer {
 public:
  static base::Result<std::unique_ptr<CallbackServer>> listen(CallbackLimits limits = {});
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  int port() const;
  // Starts serving on a thread of its own; the callback that counts carries
  // a code and this state.
  base::Result<void> serve(const std::string& state);
  // Waits until that callback arrives or the time passes, then shuts the
  // server down. When the time passes: "authentik login was not confirmed"
  // if callbacks came but none was accepted, else "login timed out".
  base::Result<callbackResult> wait(std::chrono::milliseconds limit);

  struct Impl;

 private:
  explicit CallbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velk::secrets
