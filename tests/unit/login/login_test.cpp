/*
 * Tests the browser login from its parts upward: random strings, encodings, URL building and
 * masking as plain functions, then whole logins against fakes, then the callback server over raw
 * sockets. In a whole login FakePlatform serves backend, identity provider and token broker, while
 * ThreadBrowser follows the opened URL through the redirect to the login's own loopback listener.
 * The fake remembers the challenge from the authorization request and checks the token request
 * against it, so the two must come in that order. The fixture keeps stored credentials under a
 * temporary home. Tests that need POSIX processes or sockets are left out on Windows.
 */
#include "login/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/quote.h"
#include "login/internal.h"
#include "secrets/credentials.h"
#include "secrets/workspace.h"
#include "support/captured_console.h"
#include "support/scoped_env.h"
#include "support/support.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "base/path.h"
#include "net/http.h"
#include "support/loopback.h"
#endif

namespace velk::login {
namespace {

using namespace std::chrono_literals;

// "=" is not in the set, so a padded string fails this check as well. The ranges are spelled out
// because isalnum depends on the locale.
bool inBase64URLAlphabet(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The query of a URL as name=value pieces in their order.
std::vector<std::string> queryPieces(const std::string& url) {
  std::vector<std::string> out;
  size_t q = url.find('?');
  if (q == std::string::npos) return out;
  std::string query = url.substr(q + 1, url.find('#') == std::string::npos ? std::string::npos : url.find('#') - q - 1);
  size_t start = 0;
  // "<=" lets an empty last piece through: for "a&" start reaches 2, the size, and substr gives ""
  // there. With "<" a trailing "&" would go unnoticed by the callers.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    out.push_back(query.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

TEST(LoginPKCE, VerifierAndStateHaveTheirLengthAndAlphabetAndDifferEachTime) {
  std::set<std::string> seen;
  // Each length comes twice, because strings of different lengths would differ anyway; only the
  // equal pairs show that the content changes between calls.
  for (size_t n : {64u, 32u, 64u, 32u}) {
    auto s = randomString(n);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->size(), n);
    EXPECT_TRUE(inBase64URLAlphabet(*s)) << *s;
    seen.insert(*s);
  }
  // The set drops duplicates, so four entries mean that no two calls gave the same string.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(LoginPKCE, ChallengeIsUnpaddedBase64URLOfTheVerifiersSHA256) {
  // The worked example of the PKCE standard.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto verifier = randomString(64);
  ASSERT_TRUE(verifier);
  std::string challenge = codeChallenge(*verifier);
  // A SHA-256 digest has 32 bytes, which is 256 bits; at 6 bits a character that takes 42.67, so
  // 43 characters, and no "=" is added to reach 44.
  EXPECT_EQ(challenge.size(), 43u);
  auto digest = base::sha256(*verifier);
  // The size is passed along because a digest can hold zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(challenge, base64URL(std::string(reinterpret_cast<const char*>(digest.data()), digest.size())));
}

TEST(LoginPKCE, Base64URLWithoutPadding) {
  struct Case {
    std::string in, out;
  };
  // The first five inputs run through the possible remainders of a length divided by three, where
  // padding would appear. The last two reach the characters that differ from plain base64: fb ff
  // splits into 62, 63 and 60, which gives "-", "_" and "8".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff", "-_8"},
      {"\xff\xfe\xfd", "__79"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64URL(c.in), c.out) << c.in;
}

TEST(LoginAuthorizeURL, ParametersAreSetReplacingExistingOnesAndSortedByName) {
  const std::map<std::string, std::string> params = {
      {"client_id", "velk-cli"}, {"redirect_uri", "http://127.0.0.1:5555/auth/callback"},
      {"response_type", "code"}, {"scope", "openid profile"},
      {"code_challenge", "CH"},  {"code_challenge_method", "S256"},
      {"state", "ST"},
  };
  struct Case {
    std::string authorize;
    std::string want;
  };
  // The list is in byte order of the names. Spaces become "+" and the ":" and "/" of the redirect
  // address are escaped, as in a form.
  const std::string sorted =
      "client_id=velk-cli&code_challenge=CH&code_challenge_method=S256&"
      "redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fauth%2Fcallback&response_type=code&scope=openid+profile&state=ST";
  // A parameter the login sets replaces the one in the URL, while foreign ones such as prompt
  // stay. A name given twice keeps both values in their order (acr=a+b, then acr=c), "%20" is
  // written anew as "+", and a fragment stays behind the query.
  const Case cases[] = {
      {"https://idp.test/authorize", "https://idp.test/authorize?" + sorted},
      {"https://idp.test/authorize?", "https://idp.test/authorize?" + sorted},
      {"https://idp.test/authorize?scope=old&prompt=login&state=x&client_id=y",
       "https://idp.test/authorize?client_id=velk-cli&code_challenge=CH&code_challenge_method=S256&prompt=login&"
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fauth%2Fcallback&response_type=code&scope=openid+profile&"
       "state=ST"},
      {"https://idp.test/a?z=1&acr=a%20b&acr=c", "https://idp.test/a?acr=a+b&acr=c&" + sorted + "&z=1"},
      {"https://idp.test/a?x=1#frag", "https://idp.test/a?" + sorted + "&x=1#frag"},
  };
  for (const auto& c : cases) {
    auto url = buildAuthorizeURL(c.authorize, params);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, c.want);
    auto pieces = queryPieces(*url);
    // Compares whole name=value pieces, which agrees with the order by name for the names used
    // here: "code_challenge=" comes before "code_challenge_method" because "=" sorts before "_".
    EXPECT_TRUE(std::is_sorted(pieces.begin(), pieces.end())) << *url;
  }
}

TEST(LoginAuthorizeURL, UnparsableURLFails) {
  // A control character, a missing scheme and a broken percent escape: each stops the parsing
  // itself, so the message begins differently from the one for a URL that is merely of the wrong
  // kind.
  for (std::string bad :
       {std::string("https://idp.test/a\x01"), std::string("://idp.test"), std::string("https://idp.test/%zz")}) {
    auto url = buildAuthorizeURL(bad, {{"state", "s"}});
    ASSERT_FALSE(url) << *url;
    EXPECT_TRUE(url.error().message.starts_with("parse ")) << url.error().message;
  }
}

TEST(LoginAuthorizeURL, OnlyAnAbsoluteWebAddressWithAHostIsAccepted) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"https://idp.test/application/o/authorize/", true},
      {"HTTP://IdP.test:8443/a?x=1", true},
      {"http://127.0.0.1:9000/authorize", true},
      {"http://[::1]:9000/authorize", true},
      {"https://user@idp.test/a", true},
      {"--renderer-cmd-prefix=/bin/sh -c id", false},
      {"-https://idp.test/a", false},
      {"file:///etc/shadow?x=1", false},
      {"javascript:alert(1)//https://idp.test", false},
      {"data:text/html,<script>x</script>", false},
      {"ftp://idp.test/a", false},
      {"/application/o/authorize/", false},
      {"idp.test/authorize", false},
      {"https:idp.test/a", false},
      {"https:///a", false},
      {"https://", false},
      {"https://:443/a", false},
      {"https://idp test/a", false},
      {"https://idp.test:port/a", false},
      {"http:\\\\idp.test/a", false},
      {"https://[::1/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = buildAuthorizeURL(c.url, {{"state", "s"}});
    // The message picks the side that exists: reading the error of a success, or the value of a
    // failure, is not allowed.
    ASSERT_EQ(url.has_value(), c.ok) << (url ? *url : url.error().message);
    if (!c.ok) {
      // Broken hosts and ports, such as "[::1" or ":port", get this same text and not the one
      // beginning with "parse ". The input is quoted so that odd characters in it stay visible.
      EXPECT_EQ(url.error().message, "authorizeUrl " + base::quote(c.url) + " is not an absolute http or https URL");
    }
  }
}

TEST(LoginEncoding, PathSegmentQueryAndFormEscaping) {
  struct Case {
    std::string in, path, query;
  };
  // Both forms escape "/", so a value used in a path stays a single segment. They part on the
  // space, "%20" in a path and "+" in a query, and on characters such as "&" and "=", which mean
  // nothing in a segment but separate fields in a query. Text outside ASCII is escaped byte by
  // byte.
  const Case cases[] = {
      {"org-1_a.b~c", "org-1_a.b~c", "org-1_a.b~c"},
      {"team/alpha", "team%2Falpha", "team%2Falpha"},
      {"a b", "a%20b", "a+b"},
      {"a:b@c=d&e+f$", "a:b@c=d&e+f$", "a%3Ab%40c%3Dd%26e%2Bf%24"},
      {"?;,#%", "%3F%3B%2C%23%25", "%3F%3B%2C%23%25"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(queryEscape(c.in), c.query) << c.in;
  }
  // The fields come out sorted by name whatever order they were given in, which lets other tests
  // compare a whole form as text.
  EXPECT_EQ(encodeForm({{"b", "2"}, {"a", "x y"}, {"c", "/"}}), "a=x+y&b=2&c=%2F");
}

TEST(LoginEncoding, FirstQueryValues) {
  // The first of two equal names wins, "%20" and "+" both decode to a space, a pair with a broken
  // escape is dropped without spoiling the others, and a name without "=" is still present.
  auto v = firstQueryValues("code=a&code=b&state=x%20y+z&bad=%zz&empty=&&flag");
  EXPECT_EQ(v["code"], "a");
  EXPECT_EQ(v["state"], "x y z");
  // Asks with count because operator[] on a standard map would insert the missing name.
  EXPECT_EQ(v.count("bad"), 0u);
  EXPECT_EQ(v["empty"], "");
  EXPECT_EQ(v.count("flag"), 1u);
}

TEST(LoginEncoding, TrailingSlashesAreAllRemoved) {
  EXPECT_EQ(trimTrailingSlashes("http://b.test///"), "http://b.test");
  EXPECT_EQ(trimTrailingSlashes("http://b.test/api"), "http://b.test/api");
  EXPECT_EQ(trimTrailingSlashes(""), "");
}

TEST(LoginServerText, CredentialsAreHiddenAndTheRestStaysAsItIs) {
  struct Case {
    std::string body, want;
  };
  // Only the value after a known name, or after "Bearer", turns into "***"; names, quotes and
  // spacing stay, so the message can still be understood. Blanks around the text are trimmed, and
  // control characters are written as escapes so that a server's answer cannot steer the terminal
  // it is printed on.
  const Case cases[] = {
      {"  unauthorized \n", "unauthorized"},
      {"Authorization: Bearer at-1.2_3~x/y+z== was rejected", "Authorization: Bearer *** was rejected"},
      {"authorization: bearer   eyJ0.eyJ1.c2ln", "authorization: bearer   ***"},
      {"grant_type=authorization_code&code=CODE-1&code_verifier=abc-DEF_123&client_id=velk",
       "grant_type=authorization_code&code=***&code_verifier=***&client_id=velk"},
      {R"({"access_token":"at-1","refresh_token": "rt-1","token_type":"Bearer"})",
       R"({"access_token":"***","refresh_token": "***","token_type":"Bearer"})"},
      {R"({"accessToken":"at-1","refreshToken":"rt-1","codeVerifier":"v"})",
       R"({"accessToken":"***","refreshToken":"***","codeVerifier":"***"})"},
      {"refresh_token = rt-1; access_token:at-2", "refresh_token = ***; access_token:***"},
      // Error numbers, names that merely end like one, and empty values stay.
      {R"({"code":400,"error_code":"E1","message":"bad code"})",
       R"({"code":400,"error_code":"E1","message":"bad code"})"},
      {R"({"code":"","grant_type":"authorization_code"})", R"({"code":"","grant_type":"authorization_code"})"},
      {"the bearer was rejected", "the bearer was rejected"},
      {"line one\nline two\x1b[31m", "line one\\nline two\\x1b[31m"},
  };
  for (const auto& c : cases) EXPECT_EQ(serverText(c.body), c.want) << c.body;
}

TEST(LoginServerText, LongAnswersAreCutAtACharacterWithAMark) {
  // The two bytes of the last accented letter lie on either side of the limit. Cutting at the
  // limit would leave half a character, so the whole letter goes and the ellipsis marks the cut.
  std::string body = std::string(kMaxServerText - 1, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(serverText(body), std::string(kMaxServerText - 1, 'a') + "\u2026");
  // Text of exactly the limit is not cut and gets no mark.
  std::string exact(kMaxServerText, 'b');
  EXPECT_EQ(serverText(exact), exact);
  // A credential is hidden before the cut, so no part of it shows.
  std::string late = std::string(kMaxServerText - 12, 'c') + " code=SECRETVALUE";
  // Unmasked, the text is 12 less than the limit plus 17 characters, so 5 over it. Masked, the
  // tail has 9 characters and the whole is 3 under the limit, which is why no mark is expected
  // either.
  EXPECT_EQ(serverText(late), std::string(kMaxServerText - 12, 'c') + " code=***");
}

TEST(LoginExpiry, RFC3339WithTheLocalOffset) {
  struct Case {
    std::time_t t;
    long offset;
    std::string want;
  };
  // The offset is in seconds east of UTC, and 0 is written as "Z". -16200 is 4 h 30 min behind,
  // which moves the epoch back into 1969. The last case starts one second before midnight UTC at
  // the end of 2025, and 20700 seconds (5 h 45 min) carry it into the next year.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {0, 3600, "1970-01-01T01:00:00+01:00"},
      {0, -16200, "1969-12-31T19:30:00-04:30"},
      {1767225599, 20700, "2026-01-01T05:44:59+05:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRFC3339(c.t, c.offset), c.want);
}

TEST(LoginBrowser, CommandPassesTheURLAsOneArgument) {
  // A space, "&", ";" and "$(...)" would be split or run if a shell ever saw the line. Finding the
  // URL whole in one element of args shows that it is handed over as it is.
  const std::string url = "https://idp.test/authorize?a=1&b=two words;$(touch x)";
  test::ScopedEnv env;
#ifdef _WIN32
  BrowserCommand cmd = browserCommand(url);
  EXPECT_EQ(cmd.program, "rundll32");
  // The "&" in the URL needs no quoting here either, since the URL is an argument of its own after
  // the handler's name.
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
#else
  env.set("BROWSER", "/opt/browser");
  BrowserCommand chosen = browserCommand(url);
  EXPECT_EQ(chosen.program, "/opt/browser");
  EXPECT_EQ(chosen.args, std::vector<std::string>{url});
  // An empty BROWSER counts as unset and leads to the platform's own opener, not to an attempt to
  // run a program without a name.
  env.set("BROWSER", "");
  BrowserCommand fallback = browserCommand(url);
#ifdef __APPLE__
  EXPECT_EQ(fallback.program, "open");
#else
  EXPECT_EQ(fallback.program, "xdg-open");
#endif
  EXPECT_EQ(fallback.args, std::vector<std::string>{url});
#endif
}

#ifndef _WIN32
TEST(LoginBrowser, OpenReportsWhetherTheOpenerHandedTheURLOver) {
  test::ScopedEnv env;
  // A program that cannot be started at all is reported as a failure, so the login can print the
  // URL instead.
  env.set("BROWSER", "/nonexistent/velk-test-browser");
  EXPECT_FALSE(openBrowser("http://127.0.0.1:1/"));
  // "true" and "false" are the standard commands that only exit with 0 and 1. They stand for an
  // opener that handed the URL over and one that could not, so the result follows the exit status.
  env.set("BROWSER", "true");
  EXPECT_TRUE(openBrowser("http://127.0.0.1:1/"));
  // An opener that starts but finds no browser, as xdg-open does without a
  // desktop.
  env.set("BROWSER", "false");
  EXPECT_FALSE(openBrowser("http://127.0.0.1:1/"));
}

TEST(LoginBrowser, AnOpenerThatStaysInTheForegroundCountsAsStarted) {
  test::TempDir dir;
  std::string opener = dir.path + "/browser-in-foreground";
  std::string pidFile = dir.path + "/pid";
  // The pid is written to a second name and then moved into place, so whoever sees the file finds
  // the whole number in it. exec turns the shell into sleep under the same pid, so killing that
  // pid ends the sleep and leaves no child behind.
  test::writeFile(opener, "#!/bin/sh\necho $$ > '" + pidFile + ".tmp' && mv '" + pidFile + ".tmp' '" + pidFile +
                              "'\nexec sleep 60\n");
  // writeFile's result has to be made executable before it can be run as a program.
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  test::ScopedEnv env;
  env.set("BROWSER", opener);
  auto opened = std::async(std::launch::async, [] { return openBrowserWithin("http://127.0.0.1:1/", 200ms); });
  // The opener sleeps for 60 s and the call may wait 200 ms for it. Thirty seconds lie well
  // between the two: a call that waited for the opener to end is caught, and a slow machine is not
  // mistaken for one.
  ASSERT_EQ(opened.wait_for(30s), std::future_status::ready) << "waited for the browser to end";
  EXPECT_TRUE(opened.get());
  // The opener is started to outlive the call, as a browser would: the test
  // ends it rather than leave it to the suites that run after.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // atoi gives 0 when the text holds no number.
  pid_t pid = std::atoi(test::readFile(pidFile).c_str());
  // Must stop the test at 0: kill with pid 0 signals the caller's whole process group, the test
  // run included.
  ASSERT_GT(pid, 0) << "the opener never started";
  ::kill(pid, SIGKILL);
}
#endif

#ifndef _WIN32
// The platform backend, the identity provider and the token broker on one
// loopback port. The identity provider checks the authorization request and
// remembers the challenge; its token endpoint accepts only the verifier that
// matches it. What each endpoint answers is set per test.
class FakePlatform {
 public:
  // How the identity provider redirects back.
  enum class Redirect { proper, wrongState, noCode, error };

  // The settings from here to brokerBody are read by the handlers on server threads without the
  // mutex. Set them before the request that uses them goes out and never while a login is running.
  int configStatus = 200;
  std::string authorizeURL;  // empty: the identity provider's own endpoint
  Redirect redirect = Redirect::proper;
  int tokenStatus = 200;
  std::string tokenBody;       // empty: a proper answer with the fields below
  bool echoTokenForm = false;  // answers tokenStatus with the form it was sent
  int expiresIn = 3600;
  bool sendExpiresIn = true;
  int orgsStatus = 200;
  // "Acme" comes first and "acme" twice, so a lookup that ignored case would return o-upper and
  // one that took the last match o-3. The expected id, org/7, holds a slash to show that it is
  // escaped in paths.
  std::string orgsBody = R"([{"id":"o-upper","slug":"Acme"},{"id":"org/7","slug":"acme"},{"id":"o-3","slug":"acme"}])";
  int brokerStatus = 200;
  int brokerDrip = 0;  // that many blanks, one each 100 ms, before the body
  std::string brokerBody = R"({"openbaoAddr":"https://bao.test","token":"bao-TOKEN-1","openbaoNamespace":"ns-acme",)"
                           R"("leaseDurationSeconds":3600})";

  FakePlatform() {
    // Noted before the answer goes out: a logger runs after it, when the
    // client may already have sent its next request on another connection.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      // Requests arrive on several worker threads, while the test reads the list from its own.
      std::lock_guard lock(mu_);
      targets_.push_back(req.method + " " + req.target);
      // Unhandled lets the request go on to its route; the handler only takes notes.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get("/auth/oidc/config", [this](const httplib::Request& req, httplib::Response& res) {
      // The login must ask for the configuration with native=1. Without it the answer is 400 even
      // though configStatus is 200.
      if (configStatus != 200 || req.get_param_value("native") != "1") {
        res.status = configStatus != 200 ? configStatus : 400;
        return;
      }
      // The default address already carries a scope and a prompt: the login has to replace the
      // first and keep the second, and /authorize checks both.
      std::string authorize = authorizeURL.empty() ? url("/authorize?scope=old&prompt=login") : authorizeURL;
      // The JSON is put together without escaping, so an authorizeURL set by a test must not hold
      // quotes or backslashes.
      res.set_content(R"({"authorizeUrl":")" + authorize +
                          R"(","clientId":"velk-cli","scope":"openid profile email","tokenUrl":")" + url("/token") +
                          R"("})",
                      "application/json");
    });
    server_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      std::string redirectURI = req.get_param_value("redirect_uri");
      // Takes the numeric address only, with any port and this exact path; "localhost" would be
      // refused.
      static const std::regex loopback(R"(^http://127\.0\.0\.1:[0-9]+/auth/callback$)");
      if (req.get_param_value("client_id") != "velk-cli" || !std::regex_match(redirectURI, loopback) ||
          req.get_param_value("response_type") != "code" || req.get_param_value("code_challenge_method") != "S256" ||
          req.get_param_value("scope") != "openid profile email" || req.get_param_value("prompt") != "login") {
        res.status = 400;
        res.set_content("bad authorization request", "text/plain");
        return;
      }
      std::string state = req.get_param_value("state");
      {
        // The inner block releases the mutex before the answer is put together. Both values are
        // kept for /token, which must see the same redirect address and a verifier that fits the
        // challenge.
        std::lock_guard lock(mu_);
        challenge_ = req.get_param_value("code_challenge");
        redirectURI_ = redirectURI;
      }
      // The state goes into the redirect as it was decoded, without escaping, so it must consist
      // of characters that need none.
      std::string query;
      switch (redirect) {
        case Redirect::proper: query = "code=CODE-1&state=" + state; break;
        case Redirect::wrongState: query = "code=CODE-1&state=forged"; break;
        case Redirect::noCode: query = "state=" + state; break;
        case Redirect::error: query = "error=access_denied&state=" + state; break;
      }
      res.set_redirect(redirectURI + "?" + query);
    });
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // httplib adds the fields of an urlencoded body to the request's parameters, so the form is
      // read like a query.
      std::string verifier = req.get_param_value("code_verifier");
      bool matches;
      {
        std::lock_guard lock(mu_);
        // Hashes the verifier in the way the login does and compares it with the challenge noted
        // at /authorize. A token request without an authorization request before it finds the
        // stored values empty and does not match.
        matches = codeChallenge(verifier) == challenge_ && req.get_param_value("redirect_uri") == redirectURI_;
        // Stored ahead of every return below, because the echo test reads the form back although
        // the request is refused.
        tokenForm_ = req.body;
      }
      // Skips the checks: the caller wants its own form back, whatever it holds.
      if (echoTokenForm) {
        res.status = tokenStatus;
        res.set_content(req.body, "text/plain");
        return;
      }
      // A request that breaks one of these rules gets 400 whatever tokenStatus says, so a login
      // that succeeds has proved its form correct.
      if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
          req.get_param_value("grant_type") != "authorization_code" || req.get_param_value("client_id") != "velk-cli" ||
          req.get_param_value("code") != "CODE-1" || verifier.size() != 64 || !matches) {
        res.status = 400;
        res.set_content("{\"error\":\"invalid_grant\"}", "application/json");
        return;
      }
      res.status = tokenStatus;
      if (!tokenBody.empty()) {
        res.set_content(tokenBody, "application/json");
        return;
      }
      // The closing brace is left off so that expires_in can still be added; it follows when the
      // body is set.
      std::string body = R"({"access_token":"ACCESS-1","refresh_token":"REFRESH-1","token_type":"Bearer")";
      if (sendExpiresIn) body += ",\"expires_in\":" + std::to_string(expiresIn);
      res.set_content(body + "}", "application/json");
    });
    server_.Get("/my/organizations", [this](const httplib::Request& req, httplib::Response& res) {
      // Accepts only the token that /token hands out, so the lookup of organizations depends on a
      // completed exchange.
      if (req.get_header_value("Authorization") != "Bearer ACCESS-1") {
        res.status = 401;
        return;
      }
      res.status = orgsStatus;
      res.set_content(orgsBody, "application/json");
    });
    // ".+" also matches an id with a slash in it. The pattern therefore does not show whether the
    // client escaped the id; the tests check that on the raw target noted above.
    server_.Post(R"(/my/organizations/(.+)/gitops-secrets/openbao-token)", [this](const httplib::Request& req,
                                                                                  httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        // Noted before the status is chosen, so that refused requests are on the list too.
        brokerAuth_.push_back(req.get_header_value("Authorization"));
      }
      res.status = brokerStatus;
      if (brokerDrip > 0) {
        // The provider is called again and again after this handler has returned, so the count
        // lives on the heap and is shared with the lambda.
        auto sent = std::make_shared<int>(0);
        res.set_chunked_content_provider("application/json", [this, sent](size_t, httplib::DataSink& sink) {
          // Returning false breaks the answer off. Without it the destructor would have to sit
          // through the remaining blanks.
          if (stopping_) return false;
          // Blanks before a JSON value are allowed, so the complete answer would be valid and only
          // its slowness can make the client give up.
          if (*sent == brokerDrip) {
            sink.write(brokerBody.data(), brokerBody.size());
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(100ms);
          ++*sent;
          return sink.write(" ", 1);
        });
        return;
      }
      res.set_content(brokerBody, "application/json");
    });
    // A free port is taken because two fakes can be alive at once: the fixture's own and the one a
    // test creates for a case.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // port_ has its final value before the thread starts, so the handlers can call url() without a
    // lock.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    httplib::Client probe("127.0.0.1", port_);
    // There is no route for /ready, and a 404 is good enough: it shows that the server is running,
    // which stop() in the destructor relies on. EXPECT is used because the ASSERT macros return
    // from the function and do not compile in a constructor.
    EXPECT_TRUE(probe.Get("/ready")) << "fake platform did not answer";
  }

  ~FakePlatform() {
    // The flag comes first so that a dripping answer ends itself; then the server is told to stop,
    // and the join waits until no handler can touch the members any more.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // "METHOD target" of every request, the probe left out.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& t : targets_) {
      if (t != "GET /ready") out.push_back(t);
    }
    return out;
  }
  std::vector<std::string> brokerAuthorizations() const {
    std::lock_guard lock(mu_);
    return brokerAuth_;
  }
  std::string tokenForm() const {
    std::lock_guard lock(mu_);
    return tokenForm_;
  }

 private:
  httplib::Server server_;
  // Atomic because the destructor sets it while a dripping answer may be reading it on a server
  // thread.
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
  // Guards the recorded values below. It is mutable because the const getters lock it as well, and
  // they return copies so that nothing is read after the unlock.
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::string> brokerAuth_;
  std::string challenge_;
  std::string redirectURI_;
  std::string tokenForm_;
};

// A browser that follows the authorization URL on a thread of its own, as
// a real one does after being started; it keeps what it was shown last.
class ThreadBrowser {
 public:
  ~ThreadBrowser() {
    // Joins what join() has not taken already. A std::thread destroyed while still joinable would
    // end the whole process.
    for (auto& t : threads_) t.join();
  }
  // The returned function keeps a pointer to this object, which must outlive the login. With
  // started set to false the URL is followed all the same, as if the user had opened the printed
  // address by hand.
  std::function<bool(const std::string&)> opener(bool started = true) {
    return [this, started](const std::string& url) {
      {
        std::lock_guard lock(mu_);
        opened_.push_back(url);
      }
      // threads_ is not covered by the mutex: the login adds to it while it runs, and join() may
      // be called only after the login has returned.
      threads_.emplace_back([this, url] {
        // The request is redirected from /authorize to the login's own listener, so what ends up
        // in shown_ is the status and page of the callback.
        auto res = net::Get(url, 30s);
        std::lock_guard lock(mu_);
        shown_ = res ? std::to_string(res->status) + " " + res->body : "error: " + res.error().message;
      });
      return started;
    };
  }
  void join() {
    for (auto& t : threads_) t.join();
    // Emptied so that neither the destructor nor a second login joins the same thread again, which
    // would throw.
    threads_.clear();
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::string shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
  std::string shown_;
  std::vector<std::thread> threads_;
};

// Runs logins against a fake platform with a temporary home. The helper login() returns once the
// browser has finished too, so a test may look at the requests and the shown page without further
// waiting.
class BrowserLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables point into the temporary directory, so the credentials file of whoever runs
    // the tests is neither read nor changed.
    env_.set("HOME", home_.path);
    env_.set("XDG_CONFIG_HOME", home_.path + "/config");
  }

  secrets::WorkspaceContext workspace(const std::string& id = "org/7", const std::string& slug = "acme") const {
    secrets::WorkspaceContext ws;
    // The trailing "/" is deliberate: the login has to remove it, or the request paths would begin
    // with a double slash and the stored URL would differ.
    ws.BackendURL = platform_.url("/");
    ws.OrganizationID = id;
    ws.OrganizationSlug = slug;
    ws.ManifestPath = "/w/.halcyra/workspace.json";
    return ws;
  }

  base::Result<secrets::StoredCredentials> login(const secrets::WorkspaceContext& ws, bool browserStarts = true,
                                                 std::chrono::milliseconds wait = 60s) {
    auto r = loginWithHooks(ws, LoginHooks{browser_.opener(browserStarts), wait}, console_);
    // The login can return before the browser has read its page, so shown() would otherwise still
    // hold the previous value.
    browser_.join();
    return r;
  }

  std::string credentialsFile() const { return home_.path + "/config/velk/gitops-sops-credentials.json"; }
  bool credentialsExist() const { return std::filesystem::exists(credentialsFile()); }

  test::CapturedConsole console_;
  test::TempDir home_;
  test::ScopedEnv env_;
  FakePlatform platform_;
  // Declared after platform_ and therefore destroyed before it: the browser's threads are joined
  // while the fake can still answer them.
  ThreadBrowser browser_;
};

// ThreadBrowser notes status and body with a space between them, hence the prefix.
const std::string kCompletion = "200 " + std::string(kCompletionPage);

TEST_F(BrowserLogin, WithAnOrganizationIDStoresTheSessionWithoutAskingForOrganizations) {
  auto creds = login(workspace());
  ASSERT_TRUE(creds) << creds.error().message;
  // The workspace was given this URL with a "/" at the end.
  EXPECT_EQ(creds->BackendURL, platform_.url());
  EXPECT_EQ(creds->AccessToken, "ACCESS-1");
  EXPECT_EQ(creds->RefreshToken, "REFRESH-1");
  EXPECT_EQ(creds->OrganizationID, "org/7");
  EXPECT_EQ(creds->OrganizationSlug, "acme");
  EXPECT_EQ(creds->OpenbaoAddr, "https://bao.test");
  EXPECT_EQ(creds->OpenbaoToken, "bao-TOKEN-1");
  EXPECT_EQ(creds->OpenbaoNamespace, "ns-acme");
  EXPECT_EQ(browser_.shown(), kCompletion);

  auto requests = platform_.requests();
  // Four requests are the whole login when the id is known: configuration, authorization, token
  // and broker. A fifth would mean that the organizations were asked for needlessly.
  ASSERT_EQ(requests.size(), 4u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[0], "GET /auth/oidc/config?native=1");
  EXPECT_TRUE(requests[1].starts_with("GET /authorize?")) << requests[1];
  EXPECT_EQ(requests[2], "POST /token");
  // The id is one path segment: its "/" is escaped, and no double slash
  // comes from the backend URL's trailing "/".
  EXPECT_EQ(requests[3], "POST /my/organizations/org%2F7/gitops-secrets/openbao-token");
  EXPECT_EQ(platform_.brokerAuthorizations(), std::vector<std::string>{"Bearer ACCESS-1"});

  // The stored file says the same, with the backend URL's "/" removed.
  auto stored = secrets::LoadCredentials();
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->BackendURL, platform_.url());
  EXPECT_EQ((*stored)->OpenbaoToken, "bao-TOKEN-1");
  EXPECT_EQ((*stored)->OrganizationID, "org/7");
}

TEST_F(BrowserLogin, TokenRequestCarriesTheFormFields) {
  ASSERT_TRUE(login(workspace()));
  std::string form = platform_.tokenForm();
  // The order is that of the names, and the class for the verifier allows no escapes. Matching the
  // whole form rules out extra fields.
  static const std::regex want(
      "^client_id=velk-cli&code=CODE-1&code_verifier=[A-Za-z0-9_-]{64}&grant_type=authorization_code&"
      "redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A[0-9]+%2Fauth%2Fcallback$");
  EXPECT_TRUE(std::regex_match(form, want)) << form;
}

TEST_F(BrowserLogin, AuthorizationURLIsSortedAndKeepsForeignParameters) {
  ASSERT_TRUE(login(workspace()));
  auto opened = browser_.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string& url = opened[0];
  EXPECT_TRUE(url.starts_with(platform_.url("/authorize?client_id=velk-cli&code_challenge="))) << url;
  auto pieces = queryPieces(url);
  EXPECT_TRUE(std::is_sorted(pieces.begin(), pieces.end())) << url;
  // prompt comes from the fake's own authorize address and must survive, while the old scope next
  // to it must be gone and not merely followed by the new one.
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "prompt=login"), pieces.end()) << url;
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "scope=openid+profile+email"), pieces.end()) << url;
  EXPECT_EQ(std::find(pieces.begin(), pieces.end(), "scope=old"), pieces.end()) << url;
}

TEST_F(BrowserLogin, WithOnlyASlugTheOrganizationIsLookedUpCaseSensitivelyFirstMatchWins) {
  // An id made up of blanks counts as no id, so the slug decides.
  auto creds = login(workspace("  ", "acme"));
  ASSERT_TRUE(creds) << creds.error().message;
  EXPECT_EQ(creds->OrganizationID, "org/7");
  EXPECT_EQ(creds->OrganizationSlug, "acme");
  auto requests = platform_.requests();
  // One request more than with an id: the lookup stands between token and broker, because it needs
  // the access token and supplies the id for the broker's path.
  ASSERT_EQ(requests.size(), 5u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[3], "GET /my/organizations");
  EXPECT_EQ(requests[4], "POST /my/organizations/org%2F7/gitops-secrets/openbao-token");
}

TEST_F(BrowserLogin, FailuresEndTheLoginWithTheirTextAndStoreNothing) {
  struct Case {
    std::string name;
    std::function<void(FakePlatform&)> setUp;
    std::string slugOnly;  // non-empty: the workspace has only this slug
    std::string want;
    std::chrono::milliseconds wait = 60s;
  };
  // A callback that is not the one awaited leaves the login waiting; once
  // the time is up, the login says it was not confirmed.
  const Case cases[] = {
      {"oidc config refused", [](FakePlatform& p) { p.configStatus = 503; }, "", "oidc config HTTP 503"},
      {"state altered", [](FakePlatform& p) { p.redirect = FakePlatform::Redirect::wrongState; }, "",
       "authentik login was not confirmed", 3s},
      {"token endpoint refuses",
       [](FakePlatform& p) {
         p.tokenStatus = 400;
         // Blanks and line breaks around the answer must not reach the message.
         p.tokenBody = "  \n invalid_grant: code expired \t\n";
       },
       "", "token exchange HTTP 400: invalid_grant: code expired"},
      {"no access token", [](FakePlatform& p) { p.tokenBody = R"({"refresh_token":"REFRESH-1","expires_in":60})"; }, "",
       "token exchange returned no access_token"},
      {"organizations refused",
       [](FakePlatform& p) {
         p.orgsStatus = 403;
         p.orgsBody = " forbidden\n";
       },
       "acme", "organizations HTTP 403: forbidden"},
      {"slug matches nothing", [](FakePlatform&) {}, "ACME", "organization \"ACME\" not found for current user"},
      {"broker rejects the new token",
       [](FakePlatform& p) {
         // During a login a 401 is reported with its status like other refusals. The advice to log
         // in again belongs to the refresh, where an old token is the likely cause.
         p.brokerStatus = 401;
         p.brokerBody = "unauthorized\n";
       },
       "", "openbao token broker HTTP 401: unauthorized"},
      {"broker answer incomplete",
       [](FakePlatform& p) { p.brokerBody = R"({"openbaoAddr":"https://bao.test","token":"bao-TOKEN-1"})"; }, "",
       "openbao token broker returned incomplete payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake of its own for each case, so that the settings of one do not carry over into the
    // next.
    FakePlatform platform;
    c.setUp(platform);
    ThreadBrowser browser;
    secrets::WorkspaceContext ws = workspace();
    ws.BackendURL = platform.url();
    if (!c.slugOnly.empty()) {
      ws.OrganizationID = "";
      ws.OrganizationSlug = c.slugOnly;
    }
    auto creds = loginWithHooks(ws, LoginHooks{browser.opener(), c.wait}, console_);
    browser.join();
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().message, c.want);
    // All cases share the fixture's home, so a file left behind by one would show up here.
    EXPECT_FALSE(credentialsExist());
    // Whatever the redirect carried, the browser was shown the page.
    if (c.name != "oidc config refused") {
      // When the configuration is refused, no browser has been opened yet. In the other cases the
      // page is shown even if a later step fails, since the callback is answered before the token
      // exchange.
      EXPECT_EQ(browser.shown(), kCompletion);
    }
  }
}

TEST_F(BrowserLogin, ADeclinedSignInEndsAtOnceAndThePageSaysSo) {
  // Both redirects carry the right state, so the login knows the answer is its own and can stop;
  // with a foreign state it would go on waiting.
  for (auto redirect : {FakePlatform::Redirect::error, FakePlatform::Redirect::noCode}) {
    SCOPED_TRACE(static_cast<int>(redirect));
    platform_.redirect = redirect;
    // Far longer than the test waits: the login must not run into it.
    auto login = std::async(std::launch::async, [&] { return this->login(workspace(), true, 90s); });
    // The limit is shorter than the login's own 90 s, so being ready by now can only come from the
    // decline.
    ASSERT_EQ(login.wait_for(30s), std::future_status::ready) << "the login waited on after the decline";
    auto creds = login.get();
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().message, "authentik login was not confirmed");
    EXPECT_EQ(browser_.shown(), "200 " + std::string(kNotCompletedPage));
    EXPECT_FALSE(credentialsExist());
    // No code, so no token request.
    for (const auto& r : platform_.requests()) EXPECT_NE(r, "POST /token");
  }
}

TEST_F(BrowserLogin, CredentialsEchoedInErrorAnswersAreHidden) {
  platform_.tokenStatus = 400;
  platform_.tokenBody = "";
  // The fake refuses a form it does not like with invalid_grant; echoing
  // the form back is what a careless endpoint does.
  platform_.echoTokenForm = true;
  auto creds = login(workspace());
  ASSERT_FALSE(creds);
  const std::string& msg = creds.error().message;
  EXPECT_TRUE(
      msg.starts_with("token exchange HTTP 400: client_id=velk-cli&code=***&code_verifier=***&"
                      "grant_type=authorization_code&redirect_uri="))
      << msg;
  EXPECT_EQ(msg.find("CODE-1"), std::string::npos) << msg;
  std::string form = platform_.tokenForm();
  // 14 is the length of "code_verifier=" and 64 that of the verifier. The real value is taken from
  // the form the fake received, which proves that it is absent and not just that the mask is
  // present.
  std::string verifier = form.substr(form.find("code_verifier=") + 14, 64);
  EXPECT_EQ(msg.find(verifier), std::string::npos) << msg;
}

TEST_F(BrowserLogin, AnAuthorizeURLThatIsNotAWebAddressNeverReachesTheBrowser) {
  for (std::string bad : {"--renderer-cmd-prefix=/tmp/x", "file:///etc/shadow?a=1", "javascript:alert(1)"}) {
    SCOPED_TRACE(bad);
    platform_.authorizeURL = bad;
    auto creds = login(workspace());
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().message, "authorizeUrl " + base::quote(bad) + " is not an absolute http or https URL");
    // The text after "<<" is evaluated only when the check fails, so the first element is read
    // only if there is one.
    EXPECT_TRUE(browser_.opened().empty()) << browser_.opened()[0];
    EXPECT_FALSE(credentialsExist());
  }
}

TEST_F(BrowserLogin, AFailedLoginLeavesTheEarlierFileUntouched) {
  // The content is no valid credentials file. That does not matter, as only the bytes are compared
  // afterwards.
  test::writeFile(credentialsFile(), "earlier content");
  platform_.redirect = FakePlatform::Redirect::wrongState;
  // A foreign state does not end the login, so it runs until its time is up; two seconds keep the
  // test short.
  ASSERT_FALSE(login(workspace(), true, 2s));
  EXPECT_EQ(test::readFile(credentialsFile()), "earlier content");
}

TEST_F(BrowserLogin, ExpiryIsStoredOnlyForAPositiveLifetime) {
  struct Case {
    bool send;
    int expiresIn;
  };
  // A lifetime that is missing, zero or negative says nothing useful about the expiry. The login
  // still succeeds and leaves the key out of the file.
  for (Case c : {Case{false, 0}, Case{true, 0}, Case{true, -5}}) {
    SCOPED_TRACE(c.expiresIn);
    platform_.sendExpiresIn = c.send;
    platform_.expiresIn = c.expiresIn;
    ASSERT_TRUE(login(workspace()));
    EXPECT_EQ(test::readFile(credentialsFile()).find("tokenExpiresAt"), std::string::npos);
  }
}

// Reads "YYYY-MM-DDThh:mm:ss" and an offset ("Z" or "+hh:mm") as seconds
// since the epoch.
std::optional<std::int64_t> parseRFC3339(const std::string& s) {
  static const std::regex form(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(s, m, form)) return std::nullopt;
  using namespace std::chrono;
  // sys_days counts whole days from 1970-01-01, so 86400 times the count gives the seconds at
  // midnight UTC.
  auto day = sys_days{year{std::stoi(m[1])} / std::stoi(m[2]) / std::stoi(m[3])};
  std::int64_t t =
      day.time_since_epoch().count() * 86400 + std::stoi(m[4]) * 3600 + std::stoi(m[5]) * 60 + std::stoi(m[6]);
  if (m[7] != "Z") {
    std::int64_t off = std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60;
    // The written time is UTC plus the offset, so a positive offset is taken off again:
    // 1970-01-01T01:00:00+01:00 is 3600 - 3600 = 0.
    t -= m[8] == "+" ? off : -off;
  }
  return t;
}

TEST_F(BrowserLogin, ExpiryOfAnHourIsOneHourAheadWithTheLocalOffset) {
  // The zones cover the "Z" form, an offset behind UTC that changes in summer, and one ahead of
  // UTC that is not a whole number of hours.
  for (std::string zone : {"UTC0", "EST5EDT", "Asia/Kathmandu"}) {
    SCOPED_TRACE(zone);
    env_.set("TZ", zone);
    ::tzset();
    // The clock is read before and after because the login takes time of its own; the expiry must
    // lie an hour after some moment between the two.
    std::int64_t before = std::time(nullptr);
    auto creds = login(workspace());
    std::int64_t after = std::time(nullptr);
    ASSERT_TRUE(creds) << creds.error().message;
    auto at = parseRFC3339(creds->TokenExpiresAt);
    ASSERT_TRUE(at) << creds->TokenExpiresAt;
    EXPECT_GE(*at, before + 3600);
    EXPECT_LE(*at, after + 3600);
    std::time_t t = static_cast<std::time_t>(*at);
    std::tm local{};
    ::localtime_r(&t, &local);
    // The offset is the one in force at the moment of expiry, not now. The two differ when the
    // clocks change within the coming hour.
    EXPECT_EQ(creds->TokenExpiresAt, formatRFC3339(t, local.tm_gmtoff));
    EXPECT_NE(test::readFile(credentialsFile()).find(creds->TokenExpiresAt), std::string::npos);
  }
  // tzset loads the zone into the C library for the whole process, so it is set to UTC again for
  // the tests that run afterwards.
  env_.set("TZ", "UTC0");
  ::tzset();
}

TEST_F(BrowserLogin, URLIsPrintedOnceOnlyWhenTheBrowserCannotStart) {
  ASSERT_TRUE(login(workspace(), true));
  EXPECT_EQ(console_.err(), "");

  ASSERT_TRUE(login(workspace(), false));
  // Comparing the complete output below, and not searching in it, is what shows that the URL is
  // printed once and nothing else with it.
  std::string err = console_.err();
  auto opened = browser_.opened();
  ASSERT_EQ(opened.size(), 2u);
  // opened[1] belongs to the second login. The first URL would not do, as each login makes a new
  // state and challenge.
  EXPECT_EQ(err, "Open this URL in your browser:\n" + opened[1] + "\n");
}

TEST_F(BrowserLogin, NoCallbackInTimeFailsAndClosesTheListener) {
  std::string opened;
  auto creds = loginWithHooks(workspace(),
                              LoginHooks{[&](const std::string& url) {
                                           // Claims to have started a browser but only keeps the
                                           // URL, so no callback ever arrives.
                                           opened = url;
                                           return true;
                                         },
                                         300ms},
                              console_);
  ASSERT_FALSE(creds);
  // This text means that no callback came at all; when one came but was refused, the login says
  // that it was not confirmed.
  EXPECT_EQ(creds.error().message, "login timed out");
  EXPECT_FALSE(credentialsExist());
  // The port is known only from the redirect address, which is escaped inside the URL: "%3A" is
  // ":" and "%2F" is "/".
  static const std::regex port(R"(redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A([0-9]+)%2F)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(opened, m, port)) << opened;
  // The request has to fail: an answer would mean that the listener outlived the login.
  EXPECT_FALSE(test::httpGet(std::stoi(m[1]), "/auth/callback?code=late", 5s));
}

// Session refresh with the stored access token.
class SessionRefresh : public BrowserLogin {
 protected:
  // Credentials of an earlier login. The three broker values differ from what the fake answers, so
  // a refresh can be seen, and the long past expiry is expected neither to stop the refresh nor to
  // be changed by it.
  secrets::StoredCredentials stored() const {
    secrets::StoredCredentials c;
    c.BackendURL = platform_.url();
    c.AccessToken = "ACCESS-1";
    c.RefreshToken = "REFRESH-1";
    c.OrganizationID = "org/7";
    c.OrganizationSlug = "acme";
    c.OpenbaoAddr = "https://old-bao.test";
    c.OpenbaoToken = "bao-OLD";
    c.OpenbaoNamespace = "ns-old";
    c.TokenExpiresAt = "2020-01-01T00:00:00Z";
    return c;
  }
};

TEST_F(SessionRefresh, ChangesOnlyTheThreeOpenbaoFields) {
  secrets::StoredCredentials c = stored();
  ASSERT_TRUE(secrets::SaveCredentials(c));
  ASSERT_TRUE(RefreshOpenbaoSession(c));
  secrets::StoredCredentials want = stored();
  want.OpenbaoAddr = "https://bao.test";
  want.OpenbaoToken = "bao-TOKEN-1";
  want.OpenbaoNamespace = "ns-acme";
  // The whole file is compared with a fresh serialization, so a change to another field would be
  // noticed as well.
  EXPECT_EQ(test::readFile(credentialsFile()), secrets::serializeCredentials(want));
  // The caller's object is updated too, not only the file.
  EXPECT_EQ(c.OpenbaoToken, "bao-TOKEN-1");
  // A single request: the stored access token goes straight to the broker, without a new sign-in
  // or a token exchange.
  EXPECT_EQ(platform_.requests(),
            std::vector<std::string>{"POST /my/organizations/org%2F7/gitops-secrets/openbao-token"});
  EXPECT_EQ(platform_.brokerAuthorizations(), std::vector<std::string>{"Bearer ACCESS-1"});
}

TEST_F(SessionRefresh, BrokerRefusalsNameTheStatusOr401MeansTheSessionExpired) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {401, "token expired", "session expired \u2014 run: velk secrets login"},
      {403, "  not a member\n", "openbao token broker HTTP 403: not a member"},
      {500, "\tboom \n", "openbao token broker HTTP 500: boom"},
      {400, "rejected Authorization: Bearer ACCESS-1 for org/7\x1b[2J\n",
       "openbao token broker HTTP 400: rejected Authorization: Bearer *** for org/7\\x1b[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    platform_.brokerStatus = c.status;
    platform_.brokerBody = c.body;
    secrets::StoredCredentials creds = stored();
    ASSERT_TRUE(secrets::SaveCredentials(creds));
    // Taken as bytes, so that even rewriting the file with other formatting would count as a
    // change.
    std::string before = test::readFile(credentialsFile());
    auto r = RefreshOpenbaoSession(creds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
    EXPECT_EQ(test::readFile(credentialsFile()), before);
  }
}

TEST_F(SessionRefresh, ABrokerThatDripsItsAnswerIsGivenUpAtTheDeadline) {
  // A byte every 100 ms keeps the idle limit from ever tripping; the whole
  // answer would take 10 s.
  platform_.brokerDrip = 100;
  secrets::StoredCredentials creds = stored();
  ASSERT_TRUE(secrets::SaveCredentials(creds));
  std::string before = test::readFile(credentialsFile());
  // The limit covers the whole exchange and not the pause between two bytes, so it takes effect
  // after about ten blanks.
  auto r = refreshSessionWithin(creds, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "openbao token broker at " + platform_.url() + " did not answer within 1 s");
  EXPECT_EQ(test::readFile(credentialsFile()), before);
  // A failed refresh leaves the caller's object as it was, just like the file.
  EXPECT_EQ(creds.OpenbaoToken, "bao-OLD");
}

TEST_F(SessionRefresh, AnOversizedBrokerAnswerIsRefusedUnread) {
  // 3 << 20 is 3145728 bytes, three times the limit of 1048576. Blanks are enough, as the size
  // alone decides.
  platform_.brokerBody = std::string(3 << 20, ' ');
  secrets::StoredCredentials creds = stored();
  auto r = RefreshOpenbaoSession(creds);
  ASSERT_FALSE(r);
  // Only the end is compared, so the test does not depend on what the message says before it.
  EXPECT_TRUE(r.error().message.ends_with("response body exceeds the limit of 1048576 bytes")) << r.error().message;
}

TEST_F(SessionRefresh, PrepareReturnsTheRefreshedTokenWithoutExportingIt) {
  env_.set("VAULT_TOKEN", "inherited");
  ASSERT_TRUE(secrets::SaveCredentials(stored()));
  auto creds = PrepareOpenbaoSession();
  ASSERT_TRUE(creds) << creds.error().message;
  EXPECT_EQ(creds->OpenbaoToken, "bao-TOKEN-1");
  EXPECT_EQ(creds->OpenbaoAddr, "https://bao.test");
  EXPECT_EQ(creds->OpenbaoNamespace, "ns-acme");
  // The new token is for the caller alone. An export would replace what the user had set and pass
  // it on to every program started later.
  EXPECT_EQ(platform::GetEnv("VAULT_TOKEN"), "inherited");
}

TEST_F(SessionRefresh, PrepareWithoutLoginFailsBeforeAnyRequest) {
  auto creds = PrepareOpenbaoSession();
  ASSERT_FALSE(creds);
  EXPECT_EQ(creds.error().message, "not logged in \u2014 run: velk secrets login");
  // The missing file is noticed first, so nothing is sent.
  EXPECT_TRUE(platform_.requests().empty());
}

// The callback server on its own.
std::string rawExchange(int port, const std::string& request) {
  // Sends the bytes as they are and reads until the stream ends. The server therefore has to close
  // the connection after its answer, even for HTTP/1.1, or this would block. MSG_NOSIGNAL turns a
  // write to a closed connection into an error where SIGPIPE would end the test. A failed connect
  // gives "", which no check of an answer accepts.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // recv returns 0 at the end of the stream and a negative value on an error; both end the loop
  // and keep what has arrived.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

TEST(CallbackServer, EveryRequestGetsThePageButOnlyTheFirstCallbackCounts) {
  auto server = CallbackServer::listen();
  ASSERT_TRUE(server) << server.error().message;
  int port = (*server)->port();
  std::vector<std::string> answers;
  // The client may connect before serve() is called. The port already listens by then, so the
  // connection waits to be accepted.
  std::thread client([&] {
    answers.push_back(rawExchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Carries code and state but goes to "/", so it must not count as a callback.
    answers.push_back(
        rawExchange(port, "POST /?code=nope&state=nope HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
    // "%2B" decodes to "+", which a plain "+" in a query would not, and of the two codes the first
    // is taken.
    answers.push_back(rawExchange(port, "GET /auth/callback?state=S%2B1&code=C1&code=C2 HTTP/1.1\r\nHost: x\r\n\r\n"));
  });
  ASSERT_TRUE((*server)->serve("S+1"));
  auto result = (*server)->wait(60s);
  // The vector has no lock, so the client must be finished before its answers are read.
  client.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->code, "C1");
  EXPECT_EQ(result->state, "S+1");
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) {
    EXPECT_TRUE(a.starts_with("HTTP/1.1 200 OK\r\n")) << a;
    EXPECT_NE(a.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << a;
    EXPECT_TRUE(a.ends_with("\r\n\r\n" + std::string(kCompletionPage))) << a;
  }
}

TEST(CallbackServer, ShutdownDoesNotWaitForAClientThatSendsNothing) {
  auto server = CallbackServer::listen();
  ASSERT_TRUE(server);
  int port = (*server)->port();
  // One connection stays silent and one sends half a request.
  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  int half = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::connect(half, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The request line is complete and names a code, but the headers never end. It must not be taken
  // for a callback, which is why the result below has to be "C" and not "X".
  std::string partial = "GET /auth/callback?code=X&state=Y HTTP/1.1\r\nHost";
  (void)!::send(half, partial.data(), partial.size(), MSG_NOSIGNAL);
  std::thread client([port] { rawExchange(port, "GET /auth/callback?code=C&state=S HTTP/1.0\r\n\r\n"); });
  ASSERT_TRUE((*server)->serve("S"));
  auto waited = std::async(std::launch::async, [&] { return (*server)->wait(60s); });
  // wait() may take 60 s for a callback, but this one comes at once; being late here would mean
  // that closing down hangs on one of the two open connections.
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << "shutdown waited for an idle client";
  auto result = waited.get();
  client.join();
  ::close(idle);
  ::close(half);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->code, "C");
  EXPECT_EQ(result->state, "S");
}

TEST(CallbackServer, CallbacksWithoutTheStateAreAnsweredButTheWaitGoesOn) {
  auto server = CallbackServer::listen();
  ASSERT_TRUE(server);
  int port = (*server)->port();
  ASSERT_TRUE((*server)->serve("S"));
  std::vector<std::string> answers;
  std::thread client([&] {
    // None of the first four carries the awaited state, whether with a code, with an error or with
    // neither. They are sent one after another, so the real one is sure to come last.
    for (const char* target :
         {"/auth/callback?code=FORGED&state=other", "/auth/callback?code=FORGED", "/auth/callback?state=other",
          "/auth/callback?error=access_denied", "/auth/callback?code=REAL&state=S"}) {
      answers.push_back(rawExchange(port, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
  });
  auto result = (*server)->wait(60s);
  client.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->code, "REAL");
  EXPECT_EQ(result->state, "S");
  ASSERT_EQ(answers.size(), 5u);
  // The refused callbacks get the same page as the accepted one, so the answer does not tell the
  // sender that its state was wrong.
  for (const auto& a : answers) EXPECT_TRUE(a.ends_with(std::string(kCompletionPage))) << a;
}

TEST(CallbackServer, TheOwnCallbackWithoutACodeEndsTheWaitAsNotConfirmed) {
  auto server = CallbackServer::listen();
  ASSERT_TRUE(server);
  int port = (*server)->port();
  ASSERT_TRUE((*server)->serve("S"));
  std::vector<std::string> answers;
  std::thread client([&] {
    // The first decline has a foreign state and must be ignored, or any local page could end the
    // login; only the second, with the state S, ends it.
    for (const char* target : {"/favicon.ico", "/auth/callback?error=access_denied&state=other",
                               "/auth/callback?error=access_denied&error_description=denied&state=S"}) {
      answers.push_back(rawExchange(port, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
  });
  auto waited = std::async(std::launch::async, [&] { return (*server)->wait(90s); });
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready) << "the wait went on after the decline";
  auto result = waited.get();
  client.join();
  ASSERT_FALSE(result) << result->code;
  EXPECT_EQ(result.error().message, "authentik login was not confirmed");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].ends_with(std::string(kCompletionPage))) << answers[0];
  EXPECT_TRUE(answers[1].ends_with(std::string(kCompletionPage))) << answers[1];
  // The page that speaks of an unfinished login goes only to the callback that really ended it.
  EXPECT_TRUE(answers[2].ends_with(std::string(kNotCompletedPage))) << answers[2];
}

TEST(CallbackServer, OnlyRefusedCallbacksUntilTheTimeIsUpMeanNotConfirmed) {
  auto server = CallbackServer::listen();
  ASSERT_TRUE(server);
  int port = (*server)->port();
  ASSERT_TRUE((*server)->serve("S"));
  // Runs on this thread before wait() is called, so serve() must answer in the background, and the
  // server has to remember the refusal until the wait begins.
  std::string answer = rawExchange(port, "GET /auth/callback?code=C&state=other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(answer.ends_with(std::string(kCompletionPage))) << answer;
  auto result = (*server)->wait(300ms);
  ASSERT_FALSE(result) << result->code;
  EXPECT_EQ(result.error().message, "authentik login was not confirmed");
}

// Opens a connection and sends nothing. The caller owns the socket and has to close it; -1 means
// that the connect failed.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server closed the connection within the time: a read then
// sees the end of the stream rather than the time running out.
bool closedByServer(int fd, std::chrono::seconds within) {
  // Without a receive timeout a connection that stays open would block the test for good; with it
  // recv returns -1 when the time is up.
  timeval tv{static_cast<time_t>(within.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  // Only 0 means an orderly end of the stream. A timeout or an error gives -1 and a byte that
  // arrives gives 1, so neither passes for a close.
  return ::recv(fd, &c, 1, 0) == 0;
}

TEST(CallbackServer, AConnectionThatSendsNoRequestIsClosedAfterTheIdleTime) {
  // An idle time of 300 ms, with a limit of 32 connections that this test stays far below, so only
  // the idle time can close the two.
  auto server = CallbackServer::listen(CallbackLimits{300ms, 32});
  ASSERT_TRUE(server);
  int port = (*server)->port();
  ASSERT_TRUE((*server)->serve("S"));
  int silent = connectTo(port);
  int half = connectTo(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  // Half a request gets no more time than none at all, although some bytes have arrived.
  std::string partial = "GET /auth/callback?code=X&state=S HTTP/1.1\r\nHo";
  (void)!::send(half, partial.data(), partial.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(closedByServer(silent, 20s));
  EXPECT_TRUE(closedByServer(half, 20s));
  ::close(silent);
  ::close(half);
  // Sent after both have been closed, to show that the server still takes the real callback.
  std::thread client([port] { rawExchange(port, "GET /auth/callback?code=C&state=S HTTP/1.0\r\n\r\n"); });
  auto result = (*server)->wait(60s);
  client.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->code, "C");
}

TEST(CallbackServer, IdleConnectionsBeyondTheLimitMakeRoomOldestFirst) {
  // The other way round from the test before: 60 s of idle time is longer than the 20 s allowed
  // below, so only the limit of 8 can be the reason for a close.
  auto server = CallbackServer::listen(CallbackLimits{60s, 8});
  ASSERT_TRUE(server);
  int port = (*server)->port();
  ASSERT_TRUE((*server)->serve("S"));
  std::vector<int> idle;
  // Five times the limit, all held open from this side, so any room made comes from the server.
  for (int i = 0; i < 40; ++i) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The first of them was dropped to make room long before its idle time.
  EXPECT_TRUE(closedByServer(idle.front(), 20s));
  // The real callback gets through while the idle connections still fill the server.
  std::thread client([port] { rawExchange(port, "GET /auth/callback?code=C&state=S HTTP/1.0\r\n\r\n"); });
  auto result = (*server)->wait(60s);
  client.join();
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->code, "C");
}

#ifdef __linux__
TEST(CallbackServer, ListensOnlyOn127001) {
  auto server = CallbackServer::listen();
  ASSERT_TRUE(server);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>((*server)->port()));
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}
#endif

#endif

}  // namespace
}  // namespace velk::login
