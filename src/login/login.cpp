/*
 * Logs a user in through the browser and later renews the OpenBao token without one.
 * loginWithHooks runs the chain: provider settings from the backend, a loopback server and an
 * authorize URL, the callback's code traded for tokens, an organization id, then an OpenBao token
 * from the broker. Each step needs values from the ones before it, and the first failure ends the
 * chain before anything is saved. refreshSessionWithin repeats just the broker step with the
 * stored access token and saves the record again.
 */
#include "login/login.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <utility>

#include "base/crypto.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/strings.h"
#include "login/internal.h"
#include "login/local_time.h"
#include "net/http.h"
#include "output/console.h"
#include "secrets/credentials.h"

namespace velk::login {
namespace {

// Takes the place of the broker's own error on a 401, so that the user sees which command to run.
constexpr std::string_view kSessionExpired = "session expired \u2014 run: velk secrets login";

using base::trimmed;

std::map<std::string, std::string> bearer(const std::string& accessToken) {
  return {{"Authorization", "Bearer " + accessToken}};
}

// The backend and the identity provider answer with small JSON documents.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// The HTTP calls below go through here and so share one size limit on the answer. Without a
// deadline the request's timeout stays unset; only the broker call passes one. The status is not
// judged here: callers check the result first, then the status.
base::Result<net::Response> request(std::string method, std::string url, std::map<std::string, std::string> headers,
                                    std::string body = {},
                                    std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
  net::Request req;
  req.timeout = deadline;
  req.maxBody = kMaxAnswerBytes;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = std::move(body);
  return net::Do(req);
}

// How net reports a request that ran out of its overall time.
bool isDeadline(const base::Error& err, std::chrono::milliseconds deadline) {
  // Recognised by the end of the message, so the wording and the number must match net's exactly:
  // a deadline of 60 s looks for "timed out after 60000 ms".
  return err.message.ends_with(fmt::format("timed out after {} ms", deadline.count()));
}

// One entry of the backend's organization list, reduced to what the slug lookup needs.
struct organization {
  std::string id;
  std::string slug;
};

// Far enough ahead for any real token; keeps the sum inside time_t.
constexpr std::int64_t kMaxExpiresIn = std::int64_t{100} * 365 * 24 * 3600;

// The offset is looked up for the expiry moment and not for now, so a daylight-saving change in
// between is reflected in the text. Lifetimes above 3,153,600,000 seconds (100 years of 365 days)
// are cut to that before the sum.
std::string expiresAt(std::int64_t expiresIn) {
  std::time_t at = std::time(nullptr) + static_cast<std::time_t>(std::min(expiresIn, kMaxExpiresIn));
  return formatRFC3339(at, localUtcOffsetSeconds(at));
}

}  // namespace

base::Result<oidcConfig> loadOidcConfig(const std::string& backendURL) {
  auto res = request("GET", trimTrailingSlashes(backendURL) + "/auth/oidc/config?native=1", {});
  if (!res) return base::fail(res.error());
  // The body is left out of this error, unlike in the later steps; the status travels as the
  // error's code.
  if (res->status >= 400)
    return base::fail(
        base::Error{fmt::format("oidc config HTTP {}", res->status), base::ErrorKind::http_status, res->status});
  return base::json::decode<oidcConfig>(res->body, [](base::json::ObjectReader& r, oidcConfig& c) {
    r.field("authorizeUrl", c.AuthorizeURL);
    r.field("clientId", c.ClientID);
    r.field("scope", c.Scope);
    r.field("tokenUrl", c.TokenURL);
  });
}

// Three bytes form one 24-bit number, which is split into four 6-bit indexes into the alphabet:
// "Man" becomes "TWFu". The last two characters are "-" and "_", so the result needs no escaping
// in a URL. Empty input gives an empty string.
std::string base64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length, 4/3 of the input rounded up: 32 bytes give (128 + 2) / 3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise turn negative
    // and spill ones into the higher bits.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and two give three, with zero bits filling the last one
  // and no "=" after it: "M" becomes "TQ", "Ma" becomes "TWE".
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0u);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// n bytes always encode to at least n characters, so the cut never comes up short. For n = 64 the
// encoding has 86 characters and the first 64 are kept, each carrying 6 random bits.
base::Result<std::string> randomString(size_t n) {
  auto bytes = base::randomBytes(n);
  if (!bytes) return base::fail(bytes.error());
  return base64URL(*bytes).substr(0, n);
}

// The hash covers the verifier's text as it is later sent, not the random bytes behind it, as the
// S256 method requires. A 32-byte digest gives 43 characters.
std::string codeChallenge(std::string_view verifier) {
  auto digest = base::sha256(verifier);
  return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool openBrowser(const std::string& url) { return openBrowserWithin(url, std::chrono::seconds(5)); }

// The redirect URI and the verifier must be the very ones behind the authorize URL: the provider
// compares the first and hashes the second against the challenge.
base::Result<tokenResponse> exchangeCode(const oidcConfig& cfg, const std::string& code, const std::string& redirectURI,
                                         const std::string& verifier) {
  std::string form = encodeForm({{"grant_type", "authorization_code"},
                                 {"client_id", cfg.ClientID},
                                 {"code", code},
                                 {"redirect_uri", redirectURI},
                                 {"code_verifier", verifier}});
  auto res = request("POST", cfg.TokenURL, {{"Content-Type", "application/x-www-form-urlencoded"}}, std::move(form));
  if (!res) return base::fail(res.error());
  if (res->status >= 400) {
    // The answer may echo the code or the verifier, so it enters the message only through
    // serverText.
    return base::fail(base::Error{fmt::format("token exchange HTTP {}: {}", res->status, serverText(res->body)),
                                  base::ErrorKind::http_status, res->status});
  }
  auto tok = base::json::decode<tokenResponse>(res->body, [](base::json::ObjectReader& r, tokenResponse& t) {
    r.field("access_token", t.AccessToken);
    r.field("refresh_token", t.RefreshToken);
    r.field("expires_in", t.ExpiresIn);
  });
  if (!tok) return base::fail(tok.error());
  // Only the access token is insisted on; an empty refresh token or a lifetime of 0 passes.
  if (tok->AccessToken.empty()) return base::fail("token exchange returned no access_token");
  return tok;
}

// Asks for the organizations visible to the token's user and returns the id of the first whose
// slug matches exactly, case included. No match is an error, never an empty id.
base::Result<std::string> resolveOrganizationID(const std::string& backendURL, const std::string& accessToken,
                                                const std::string& slug) {
  auto res = request("GET", trimTrailingSlashes(backendURL) + "/my/organizations", bearer(accessToken));
  if (!res) return base::fail(res.error());
  if (res->status >= 400) {
    return base::fail(base::Error{fmt::format("organizations HTTP {}: {}", res->status, serverText(res->body)),
                                  base::ErrorKind::http_status, res->status});
  }
  auto orgs = base::json::decodeList<organization>(res->body, [](base::json::ObjectReader& r, organization& o) {
    r.field("id", o.id);
    r.field("slug", o.slug);
  });
  if (!orgs) return base::fail(orgs.error());
  for (const auto& o : *orgs) {
    if (o.slug == slug) return o.id;
  }
  return base::fail("organization {} not found for current user", base::quote(slug));
}

// Used both by the login and by each later refresh. The organization id is escaped as a single
// path segment, so a "/" in it cannot change which endpoint is called.
base::Result<openbaoBrokerResponse> fetchOpenbaoEditorToken(const std::string& backendURL,
                                                            const std::string& accessToken,
                                                            const std::string& organizationID,
                                                            std::chrono::milliseconds deadline) {
  std::string url = fmt::format("{}/my/organizations/{}/gitops-secrets/openbao-token", trimTrailingSlashes(backendURL),
                                pathEscape(organizationID));
  auto res = request("POST", url, bearer(accessToken), {}, deadline);
  // Only running out of the overall deadline gets the friendlier text; other transport errors pass
  // through unchanged below. The same deadline value must go to both calls, because isDeadline
  // looks for its number.
  if (!res && isDeadline(res.error(), deadline)) {
    return base::fail("openbao token broker at {} did not answer within {}",
                      base::escapeControls(trimTrailingSlashes(backendURL)),
                      base::durationText(deadline, base::DurationStyle::spaced));
  }
  if (!res) return base::fail(res.error());
  if (res->status >= 400) {
    return base::fail(base::Error{fmt::format("openbao token broker HTTP {}: {}", res->status, serverText(res->body)),
                                  base::ErrorKind::http_status, res->status});
  }
  auto answer =
      base::json::decode<openbaoBrokerResponse>(res->body, [](base::json::ObjectReader& r, openbaoBrokerResponse& b) {
        r.field("openbaoAddr", b.OpenbaoAddr);
        r.field("token", b.Token);
        r.field("openbaoNamespace", b.OpenbaoNamespace);
        r.field("leaseDurationSeconds", b.LeaseDurationSeconds);
      });
  if (!answer) return base::fail(answer.error());
  // The address, token and namespace are stored together as one session, so a single empty one
  // rejects the whole answer. The lease duration is not checked.
  if (answer->Token.empty() || answer->OpenbaoAddr.empty() || answer->OpenbaoNamespace.empty()) {
    return base::fail("openbao token broker returned incomplete payload");
  }
  return answer;
}

base::Result<secrets::StoredCredentials> loginWithHooks(const secrets::WorkspaceContext& ws, const LoginHooks& hooks,
                                                        const output::Console& io) {
  auto cfg = loadOidcConfig(ws.BackendURL);
  if (!cfg) return base::fail(cfg.error());

  // 64 characters lie within the 43 to 128 that PKCE allows. The verifier stays in this process
  // until exchangeCode; the browser's URL carries only its hash.
  auto verifier = randomString(64);
  if (!verifier) return base::fail(verifier.error());
  // Ties the callback to this login: the server counts only a request that brings the same value
  // back.
  auto state = randomString(32);
  if (!state) return base::fail(state.error());

  // Listening has to come before the URL is built, because the redirect URI contains the port.
  auto server = CallbackServer::listen();
  if (!server) return base::fail(server.error());
  // The path must stay equal to kCallbackPath, and the same string is sent again in the token
  // exchange.
  std::string redirectURI = fmt::format("http://127.0.0.1:{}/auth/callback", (*server)->port());

  auto authURL = buildAuthorizeURL(cfg->AuthorizeURL, {{"client_id", cfg->ClientID},
                                                       {"redirect_uri", redirectURI},
                                                       {"response_type", "code"},
                                                       {"scope", cfg->Scope},
                                                       {"code_challenge", codeChallenge(*verifier)},
                                                       {"code_challenge_method", "S256"},
                                                       {"state", *state}});
  if (!authURL) return base::fail(authURL.error());

  // Serving starts before the browser does, so that the redirect is
  // answered even while an opener that is slow to report is waited for.
  if (auto serving = (*server)->serve(*state); !serving) return base::fail(serving.error());
  // A browser that does not start is not an error: the user can open the printed URL by hand while
  // the wait below runs as usual.
  if (!hooks.openBrowser(*authURL)) io.err(fmt::format("Open this URL in your browser:\n{}\n", *authURL));

  auto callback = (*server)->wait(hooks.callbackWait);
  // Destroys the server, and with it the port, before the remaining requests are made.
  server->reset();
  if (!callback) return base::fail(callback.error());

  auto tok = exchangeCode(*cfg, callback->code, redirectURI, *verifier);
  if (!tok) return base::fail(tok.error());

  // An id from the workspace saves a request; one that is empty or only blanks is looked up by
  // slug.
  std::string orgID = trimmed(ws.OrganizationID);
  if (orgID.empty()) {
    auto resolved = resolveOrganizationID(ws.BackendURL, tok->AccessToken, ws.OrganizationSlug);
    if (!resolved) return base::fail(resolved.error());
    orgID = *resolved;
  }

  auto broker = fetchOpenbaoEditorToken(ws.BackendURL, tok->AccessToken, orgID);
  if (!broker) return base::fail(broker.error());

  secrets::StoredCredentials creds;
  // Stored without trailing slashes, while the other values are kept as received.
  creds.BackendURL = trimTrailingSlashes(ws.BackendURL);
  creds.AccessToken = tok->AccessToken;
  creds.RefreshToken = tok->RefreshToken;
  creds.OrganizationID = orgID;
  creds.OrganizationSlug = ws.OrganizationSlug;
  creds.OpenbaoAddr = broker->OpenbaoAddr;
  creds.OpenbaoToken = broker->Token;
  creds.OpenbaoNamespace = broker->OpenbaoNamespace;
  // Without a positive lifetime the expiry keeps its default, so no made-up time is recorded.
  if (tok->ExpiresIn > 0) creds.TokenExpiresAt = expiresAt(tok->ExpiresIn);

  if (auto saved = secrets::SaveCredentials(creds); !saved) return base::fail(saved.error());
  return creds;
}

base::Result<secrets::StoredCredentials> LoginInteractive(const secrets::WorkspaceContext& ws,
                                                          const output::Console& io) {
  // The real browser and a wait of three minutes; tests call loginWithHooks with their own.
  return loginWithHooks(ws, LoginHooks{openBrowser, std::chrono::seconds(180)}, io);
}

base::Result<void> RefreshOpenbaoSession(secrets::StoredCredentials& creds) {
  return refreshSessionWithin(creds, kBrokerDeadline);
}

// A failed broker call leaves creds untouched. After a good one the fields change before the save,
// so if only the save fails, the caller's copy already holds the new token.
base::Result<void> refreshSessionWithin(secrets::StoredCredentials& creds, std::chrono::milliseconds deadline) {
  auto broker = fetchOpenbaoEditorToken(creds.BackendURL, creds.AccessToken, creds.OrganizationID, deadline);
  if (!broker) {
    // Only a 401 means that the access token was turned down; a 403 or 500, say, keeps the
    // broker's own error.
    if (broker.error().kind == base::ErrorKind::http_status && broker.error().code == 401) {
      return base::fail(base::Error{std::string(kSessionExpired)});
    }
    return base::fail(broker.error());
  }
  creds.OpenbaoAddr = broker->OpenbaoAddr;
  creds.OpenbaoToken = broker->Token;
  creds.OpenbaoNamespace = broker->OpenbaoNamespace;
  return secrets::SaveCredentials(creds);
}

// Returns the same record that the refresh has just updated and saved, so callers need not load it
// again.
base::Result<secrets::StoredCredentials> PrepareOpenbaoSession() {
  auto creds = secrets::RequireCredentials();
  if (!creds) return creds;
  if (auto r = RefreshOpenbaoSession(*creds); !r) return base::fail(r.error());
  return creds;
}

}  // namespace velk::login
