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

namespace velk::login {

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
// For the login's own callback without a code: the sign-in was declined or
// failed at the identity provider.
inline constexpr std::string_view kNotCompletedPage =
    "<html><body><h2>Halcyra</h2><p>Sign-in did not complete. You can close this window and run "
    "velk secrets login again.</p></body></html>";

// What a test replaces: the browser start and the wait for the callback.
struct LoginHooks {
  std::function<bool(const std::string& url)> openBrowser;
  std::chrono::milliseconds callbackWait = std::chrono::seconds(180);
};

base::Result<secrets::StoredCredentials> loginWithHooks(const secrets::WorkspaceContext& ws, const LoginHooks& hooks,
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
// A broker that sends a byte now and then never trips the idle limit; a git
// hook must not wait on it for ever, so the whole answer has a deadline.
inline constexpr std::chrono::milliseconds kBrokerDeadline = std::chrono::seconds(60);
base::Result<openbaoBrokerResponse> fetchOpenbaoEditorToken(const std::string& backendURL,
                                                            const std::string& accessToken,
                                                            const std::string& organizationID,
                                                            std::chrono::milliseconds deadline = kBrokerDeadline);
base::Result<void> refreshSessionWithin(secrets::StoredCredentials& creds, std::chrono::milliseconds deadline);

// A server's answer as an error text shows it: trimmed, the credentials it
// may echo (bearer tokens, authorization codes, code verifiers, access and
// refresh tokens) replaced by "***", cut to kMaxServerText bytes with "…"
// after it, and control characters escaped.
inline constexpr std::size_t kMaxServerText = 512;
std::string serverText(std::string_view body);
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

// A loopback HTTP server for the login's redirect. The first request to the
// callback path that carries the expected state ends wait(): with its code,
// or, without one, as a login not confirmed (that request gets the page
// saying so). Every other request gets the completion page and changes
// nothing. Closed when destroyed.
class CallbackServer {
 public:
  static base::Result<std::unique_ptr<CallbackServer>> listen(CallbackLimits limits = {});
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  int port() const;
  // Starts serving on a thread of its own; the callback that counts carries
  // this state.
  base::Result<void> serve(const std::string& state);
  // Waits until that callback arrives or the time passes, then shuts the
  // server down. "authentik login was not confirmed" when it came without a
  // code, or when the time passes after callbacks that did not count; "login
  // timed out" when nothing came.
  base::Result<callbackResult> wait(std::chrono::milliseconds limit);

  struct Impl;

 private:
  explicit CallbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velk::login
