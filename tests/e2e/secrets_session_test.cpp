#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/crypto.h"
#include "platform/platform.h"
#include "support/console_lines.h"
#include "support/loopback.h"
#include "support/support.h"

namespace velk::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

const std::string kAccess = "ACCESS-e2e-7f3a";
const std::string kRefresh = "REFRESH-e2e-91bc";
const std::string kBao = "BAO-e2e-c0de";

// Encodes with the URL alphabet and without = padding, the form of a PKCE S256 challenge. A
// 32-byte digest has 256 bits: 42 full characters use 252 of them and the last 4 bits give one
// more, hence the length of 43 that the authorization endpoint checks.
std::string base64URL(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // 0, 2 or 4 bits are left from the byte before, so at most 12 are pending here. Older bits
    // drift up and fall off the unsigned value; the mask with 63 keeps them out of the result.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  // The 2 or 4 bits that can remain become the top of a last group, with zeros below: 4 bits are
  // shifted by 2.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// Finds a parameter by regex and undoes its encoding. The leading [?&] and the = pin the whole
// name, so `code` does not match `code_challenge=`. An absent parameter gives the same empty
// string as one with no value. The name enters the pattern unescaped, so it must hold no regex
// characters.
std::string queryParam(const std::string& target, const std::string& name) {
  std::smatch m;
  std::regex re("[?&]" + name + "=([^&]*)");
  if (!std::regex_search(target, m, re)) return "";
  std::string v = m[1];
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Both digits have to be there: in `%2F` i is 0 and 2 < 3 holds, while a cut-off `%2` is
    // copied through as it stands.
    if (v[i] == '%' && i + 2 < v.size()) {
      out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += v[i] == '+' ? ' ' : v[i];
    }
  }
  return out;
}

// The platform backend with its identity provider and token broker on one
// loopback port, one connection at a time. The authorization endpoint checks
// the request, remembers the PKCE challenge and redirects to velk's
// callback; the token endpoint accepts only the matching verifier.
class FakePlatform {
 public:
  // Tests set these fields without a lock while the server thread reads them, so change them
  // before velk is started, not during a run.
  int brokerStatus = 200;
  std::string brokerBody = R"({"openbaoAddr":"https://bao.test","token":")" + kBao +
                           R"(","openbaoNamespace":"ns-acme","leaseDurationSeconds":600})";
  bool sendExpiry = true;

  // Port 0 lets the system pick a free port, which is read back before the thread starts. The
  // thread starts in the body, once the members declared further down, such as the mutex, exist.
  FakePlatform() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePlatform() {
    // The flag goes up before the connection that wakes the blocked accept. The other way round,
    // serve() could take that connection for a client and wait for a request that does not come,
    // and join() would hang.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  void serve() {
    while (!stopping_) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) break;
      beast::flat_buffer buffer;
      Request req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      Response res{http::status::ok, req.version()};
      handle(req, res);
      res.keep_alive(false);
      res.prepare_payload();
      http::write(socket, res, ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  void handle(const Request& req, Response& res) {
    std::string target(req.target());
    std::string method(req.method_string());
    {
      // The lock covers the recording alone; redirectURI_ and challenge_ are used just by the
      // server thread. The target is stored undecoded and before routing, so rejected requests
      // count as well.
      std::lock_guard lock(mu_);
      requests_.push_back(method + " " + target);
    }
    std::string auth(req[http::field::authorization]);
    if (method == "GET" && target == "/auth/oidc/config?native=1") {
      res.body() = R"({"authorizeUrl":")" + url("/authorize") + R"(","clientId":"velk-cli","scope":"openid email",)" +
                   R"("tokenUrl":")" + url("/token") + R"("})";
    } else if (method == "GET" && target.starts_with("/authorize?")) {
      redirectURI_ = queryParam(target, "redirect_uri");
      challenge_ = queryParam(target, "code_challenge");
      static const std::regex loopback(R"(^http://127\.0\.0\.1:[0-9]+/auth/callback$)");
      if (queryParam(target, "client_id") != "velk-cli" || !std::regex_match(redirectURI_, loopback) ||
          queryParam(target, "code_challenge_method") != "S256" || challenge_.size() != 43) {
        res.result(http::status::bad_request);
        return;
      }
      std::string state = queryParam(target, "state");
      res.result(http::status::found);
      res.set(http::field::location, redirectURI_ + "?code=CODE-1&state=" + state);
    } else if (method == "POST" && target == "/token") {
      // The form body has no leading ?, which queryParam() needs in order to find the first field.
      std::string form = "?" + req.body();
      std::string verifier = queryParam(form, "code_verifier");
      auto digest = base::sha256(verifier);
      // PKCE check: the encoded SHA-256 of the verifier must equal the challenge sent at
      // authorization, so a verifier from a different login gets a 400.
      bool matches = base64URL(std::string(reinterpret_cast<const char*>(digest.data()), digest.size())) == challenge_;
      if (!matches || queryParam(form, "code") != "CODE-1" || queryParam(form, "redirect_uri") != redirectURI_ ||
          queryParam(form, "grant_type") != "authorization_code" || queryParam(form, "client_id") != "velk-cli") {
        res.result(http::status::bad_request);
        res.body() = "invalid_grant";
        return;
      }
      res.body() = R"({"access_token":")" + kAccess + R"(","refresh_token":")" + kRefresh + R"(")" +
                   (sendExpiry ? R"(,"expires_in":3600})" : "}");
    } else if (method == "GET" && target == "/my/organizations" && auth == "Bearer " + kAccess) {
      // The wanted organization comes second, so taking the first entry gives the wrong id. The
      // slash in its id must arrive as %2F in the broker path, because the target is compared
      // undecoded.
      res.body() = R"([{"id":"org-9","slug":"other"},{"id":"org/7","slug":"acme"}])";
    } else if (method == "POST" && target == "/my/organizations/org%2F7/gitops-secrets/openbao-token" &&
               auth == "Bearer " + kAccess) {
      res.result(static_cast<http::status>(brokerStatus));
      res.body() = brokerBody;
    } else {
      res.result(http::status::not_found);
      res.body() = "no route";
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::string redirectURI_;
  std::string challenge_;
};

// A workspace W with its manifest, a repository folder W/app to run in, a
// home folder, and the browser stand-in as $BROWSER.
class SecretsSession : public ::testing::Test {
 public:
  void SetUp() override {
    home = root.sub("home");
    app = root.sub("ws/app");
    writeManifest(R"({"id":"org/7","slug":"acme"})");
  }

  // `organization` is pasted in as raw JSON, so callers pass a whole object. The backend URL ends
  // in a slash here, while the tests expect velk to store and print it without one.
  void writeManifest(const std::string& organization) {
    writeFile(root.path + "/ws/.halcyra/workspace.json", R"({"project":{"id":"p","name":"Shop"},"organization":)" +
                                                             organization + R"(,"halcyra":{"backendUrl":")" +
                                                             platform.url("/") + R"("}})");
  }

  // Runs velk in W/app unless told otherwise and checks that the secrets reach neither stream,
  // whatever the test itself looks at. Runs started by HeldLogin do not pass through here.
  velk::test::Run velk(const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::map<std::string, std::string>& extraEnv = {}) {
    VelkEnv e;
    e.cwd = cwd.empty() ? app : cwd;
    e.home = home;
    e.env = {{"BROWSER", fakesDir() + "/browser"}, {"VELK_FAKE_BROWSER_LOG", browserLog}};
    // These entries come last and win over the defaults, which is how a test blanks BROWSER.
    for (const auto& [k, v] : extraEnv) e.env[k] = v;
    auto r = runVelk(args, e);
    for (const auto& secret : {kAccess, kRefresh, kBao}) {
      // EXPECT is needed here: gtest's ASSERT macros return without a value, which this function's
      // return type does not allow.
      EXPECT_EQ(r.out.find(secret), std::string::npos) << "token on stdout";
      EXPECT_EQ(r.err.find(secret), std::string::npos) << "token on stderr";
    }
    return r;
  }

  std::string velkDir() const { return userConfigDir(home) + "/velk"; }
  std::string credentials() const { return velkDir() + "/gitops-sops-credentials.json"; }
  bool loggedInFileExists() const { return std::filesystem::exists(credentials()); }

  TempDir root;
  std::string home;
  std::string app;
  // Built from root.path, so root must stay declared before it.
  std::string browserLog = root.path + "/browser.log";
  FakePlatform platform;
};

// Without $BROWSER the system's opener is started: open where velk takes
// its macOS branches, xdg-open on Linux. The other one is never tried.
TEST_F(SecretsSession, WithoutABrowserVariableTheSystemOpenerCarriesTheLogin) {
  bool mac = velk::platform::IsMacOS();
  std::string openers = root.sub("openers");
  std::filesystem::create_symlink(fakesDir() + "/browser", openers + (mac ? "/open" : "/xdg-open"));
  std::string wrong = root.path + "/wrong-opener";
  // The wrong opener leaves a file behind when it runs, so the absence of that file below shows
  // that it was not tried.
  writeFile(openers + (mac ? "/xdg-open" : "/open"), "#!/bin/sh\necho \"$0\" >>" + wrong + "\nexit 1\n");
  std::filesystem::permissions(openers + (mac ? "/xdg-open" : "/open"), std::filesystem::perms::owner_all);
  // The openers folder comes first in PATH and hides a real opener of the same name.
  auto login = velk({"secrets", "login"}, "",
                    {{"BROWSER", ""}, {"PATH", openers + ":" + fakesDir() + ":" + std::getenv("PATH")}});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, line(kOK, "Logged in as org acme (OpenBao namespace ns-acme)."));
  EXPECT_TRUE(readFile(browserLog).starts_with("open " + platform.url("/authorize?client_id=velk-cli&")))
      << readFile(browserLog);
  EXPECT_FALSE(std::filesystem::exists(wrong)) << readFile(wrong);
  EXPECT_TRUE(loggedInFileExists());
}

TEST_F(SecretsSession, LoginStatusAndLogout) {
  auto login = velk({"secrets", "login"});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "");
  EXPECT_EQ(login.err, line(kOK, "Logged in as org acme (OpenBao namespace ns-acme)."));

  ASSERT_TRUE(loggedInFileExists());
  EXPECT_EQ(modeOf(credentials()), 0600);
  EXPECT_EQ(modeOf(velkDir()), 0700);
  std::string file = readFile(credentials());
  EXPECT_TRUE(file.starts_with("{\n  \"backendUrl\": \"" + platform.url() + "\",\n  \"accessToken\": \"" + kAccess))
      << file;
  EXPECT_NE(file.find("\"openbaoToken\": \"" + kBao + "\""), std::string::npos) << file;

  // The browser was started once on the authorization URL and carried the
  // login through the identity provider to velk's callback.
  std::string log = readFile(browserLog);
  EXPECT_TRUE(log.starts_with("open " + platform.url("/authorize?client_id=velk-cli&code_challenge="))) << log;
  // Searching from position 1 skips the first entry, so a hit would mean a second browser start.
  EXPECT_EQ(log.find("open ", 1), std::string::npos) << log;
  auto requests = platform.requests();
  // The four are the configuration, the authorization, the token and the broker call. ASSERT
  // guards the index below.
  ASSERT_EQ(requests.size(), 4u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[3], "POST /my/organizations/org%2F7/gitops-secrets/openbao-token");

  // These runs start outside the workspace, so what status prints has to come from the credentials
  // file and not from a manifest.
  for (const auto& args :
       {std::vector<std::string>{"secrets", "status"}, std::vector<std::string>{"secrets", "status", "--check"}}) {
    auto status = velk(args, root.path);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.err, "");
    static const std::regex expires(
        R"(Access token expires: \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})\n$)");
    std::string head =
        "Organization: acme (org/7)\nBackend: " + platform.url() + "\nOpenBao: https://bao.test (namespace ns-acme)\n";
    EXPECT_TRUE(status.out.starts_with(head)) << status.out;
    // The start is capped at the output's length because substr() throws beyond it; a short output
    // then fails the match and the test goes on.
    EXPECT_TRUE(std::regex_match(status.out.substr(std::min(head.size(), status.out.size())), expires)) << status.out;
  }
  EXPECT_EQ(platform.requests().size(), 4u) << "status made a request";

  // The second round finds no file to delete and must report the same success.
  for (int i = 0; i < 2; ++i) {
    auto logout = velk({"secrets", "logout"});
    EXPECT_EQ(logout.status, 0);
    EXPECT_EQ(logout.out, "");
    EXPECT_EQ(logout.err, line(kOK, "GitOps SOPS credentials cleared."));
    EXPECT_FALSE(loggedInFileExists());
  }

  // Plain status treats a missing login as a warning with exit code 0, while --check makes it an
  // error with exit code 1.
  auto status = velk({"secrets", "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "");
  EXPECT_EQ(status.err, line(kWarn, "Not logged in."));
  auto check = velk({"secrets", "status", "--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, line(kDie, "not logged in \u2014 run: velk secrets login"));
}

TEST_F(SecretsSession, LoginWithoutSlugNamesTheOrganizationByItsID) {
  // With no slug the success line falls back to the id, and status leaves the slug's place empty,
  // hence the two spaces after `Organization:`. Without expires_in there is no expiry line.
  writeManifest(R"({"id":"org/7"})");
  platform.sendExpiry = false;
  auto login = velk({"secrets", "login"});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, line(kOK, "Logged in as org org/7 (OpenBao namespace ns-acme)."));
  auto status = velk({"secrets", "status"});
  EXPECT_EQ(status.out,
            "Organization:  (org/7)\nBackend: " + platform.url() + "\nOpenBao: https://bao.test (namespace ns-acme)\n");
}

TEST_F(SecretsSession, LoginWithSlugOnlyLooksTheOrganizationUp) {
  writeManifest(R"({"slug":"acme"})");
  auto login = velk({"secrets", "login"});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, line(kOK, "Logged in as org acme (OpenBao namespace ns-acme)."));
  auto requests = platform.requests();
  // One request more than with an id: the lookup comes after the token request, whose token it
  // needs, and before the broker call, whose path needs the id.
  ASSERT_EQ(requests.size(), 5u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[3], "GET /my/organizations");
  EXPECT_NE(readFile(credentials()).find("\"organizationId\": \"org/7\""), std::string::npos);
}

TEST_F(SecretsSession, FailedLoginsPrintTheirTextAndStoreNothing) {
  struct Case {
    std::string name;
    std::function<void(SecretsSession&)> setUp;
    std::string want;
  };
  const Case cases[] = {
      {"broker rejects",
       [](SecretsSession& s) {
         s.platform.brokerStatus = 401;
         s.platform.brokerBody = " token not accepted \n";
       },
       "openbao token broker HTTP 401: token not accepted"},
      {"slug matches nothing", [](SecretsSession& s) { s.writeManifest(R"({"slug":"Acme"})"); },
       "organization \"Acme\" not found for current user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the case before, except for brokerBody. The slug case stops at the lookup and does
    // not need it, but an added case that expects a good broker answer must set it.
    platform.brokerStatus = 200;
    writeManifest(R"({"id":"org/7","slug":"acme"})");
    c.setUp(*this);
    auto login = velk({"secrets", "login"});
    EXPECT_EQ(login.status, 1);
    EXPECT_EQ(login.out, "");
    EXPECT_EQ(login.err, line(kDie, c.want));
    EXPECT_FALSE(loggedInFileExists());
  }
}

TEST_F(SecretsSession, LoginWhereNoBrowserCanBeOpenedPrintsTheURL) {
  // The opener fails; the stand-in's requests play the user who opens the
  // printed URL by hand.
  auto login = velk({"secrets", "login"}, "", {{"VELK_FAKE_BROWSER_EXIT", "3"}});
  EXPECT_EQ(login.status, 0) << login.err;
  std::string log = readFile(browserLog);
  ASSERT_TRUE(log.starts_with("open ")) << log;
  std::string url = log.substr(5, log.find('\n') - 5);
  EXPECT_TRUE(url.starts_with(platform.url("/authorize?"))) << url;
  EXPECT_EQ(login.err, "Open this URL in your browser:\n" + url + "\n" +
                           line(kOK, "Logged in as org acme (OpenBao namespace ns-acme)."));
  EXPECT_TRUE(loggedInFileExists());
}

// velk run on a thread of its own, with the stand-in browser held back until
// the test lets it go; the callback port is read from the URL it was given.
class HeldLogin {
 public:
  // Returns once the callback port is known or the wait runs out. `command` is a program followed
  // by its arguments, so a test can put a shell in front of velk.
  HeldLogin(SecretsSession& s, std::vector<std::string> command) : go_(s.root.path + "/go") {
    thread_ = std::thread([this, &s, command = std::move(command)] {
      VelkEnv e;
      e.cwd = s.app;
      e.home = s.home;
      e.env = {
          {"BROWSER", fakesDir() + "/browser"}, {"VELK_FAKE_BROWSER_LOG", s.browserLog}, {"VELK_FAKE_BROWSER_GO", go_}};
      executil::Options o;
      o.dir = e.cwd;
      o.extraEnv = velkEnvironment(e, e.home);
      o.in = executil::Stdin::null;
      o.out = executil::Stream::capture;
      o.err = executil::Stream::capture;
      auto r = executil::Run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), o);
      if (r) {
        result_.status = r->status;
        result_.out = r->out;
        result_.err = r->err;
      }
    });
    // Looks up to 1200 times, 50 ms apart, so for about a minute. A port that is still 0 then
    // means that no browser start was seen, which the tests assert on.
    for (int i = 0; i < 1200 && port_ == 0; ++i) {
      std::smatch m;
      std::string log = std::filesystem::exists(s.browserLog) ? readFile(s.browserLog) : "";
      // The %2F after the digits is required, so a log line that is still being written cannot
      // yield a shortened port.
      static const std::regex redirect(R"(redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A([0-9]+)%2F)");
      if (std::regex_search(log, m, redirect)) port_ = std::stoi(m[1]);
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Covers tests that leave early on a failed ASSERT: destroying a std::thread that is still
  // joinable would end the whole process.
  ~HeldLogin() { finish(); }

  int port() const { return port_; }
  void release() { writeFile(go_, ""); }
  // Can be called again, as the destructor does: the second call finds the thread joined and
  // returns the same result. result_ is read after the join because the thread writes it without a
  // lock.
  velk::test::Run finish() {
    release();
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::string go_;
  std::thread thread_;
  int port_ = 0;
  velk::test::Run result_;
};

TEST_F(SecretsSession, ForgedCallbacksAreAnsweredButTheLoginWaitsForTheRealOne) {
  HeldLogin held(*this, {velkBinary(), "secrets", "login"});
  ASSERT_NE(held.port(), 0) << "the browser was not started";
  // A wrong state, a missing code and an error without a state. They get a completion page too, so
  // the page says nothing about whether velk accepted the callback.
  for (const char* forged :
       {"/auth/callback?code=FORGED&state=other", "/auth/callback?state=x", "/auth/callback?error=access_denied"}) {
    auto answer = httpGet(held.port(), forged, std::chrono::seconds(30));
    ASSERT_TRUE(answer) << forged;
    EXPECT_NE(answer->find("Login complete."), std::string::npos) << *answer;
  }
  auto login = held.finish();
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, line(kOK, "Logged in as org acme (OpenBao namespace ns-acme)."));
  EXPECT_TRUE(loggedInFileExists());
}

TEST_F(SecretsSession, IdleConnectionsDoNotKeepTheCallbackOut) {
  // Few descriptors, so that the idle connections exhaust them.
  HeldLogin held(*this, {"bash", "-c", "ulimit -n 40 && exec \"$@\"", "bash", velkBinary(), "secrets", "login"});
  ASSERT_NE(held.port(), 0) << "the browser was not started";
  // The limit of 40 is set in a shell that velk then replaces, so it does not bind this process,
  // which opens 120 sockets itself. The second `bash` in the command is $0, so "$@" starts at the
  // velk binary.
  std::vector<int> idle;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(held.port()));
  for (int i = 0; i < 120; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(fd);
  }
  // The idle sockets stay open until the login has ended; closed earlier, they would no longer
  // stand in the way of the browser's callback.
  auto login = held.finish();
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, line(kOK, "Logged in as org acme (OpenBao namespace ns-acme)."));
  EXPECT_TRUE(loggedInFileExists());
}

TEST_F(SecretsSession, LoginOutsideAWorkspaceFails) {
  // The folder lies beside `ws`, not under it, so the manifest is out of reach, and velk has to
  // give up before it makes a request.
  auto login = velk({"secrets", "login"}, root.sub("elsewhere"));
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.err, line(kDie, "workspace.json not found (open the project workspace root)"));
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(SecretsSession, StatusReportsTheFileAsItIs) {
  struct Case {
    std::string name;
    std::string file;
    int status, checkStatus;
    std::string out, err, checkErr;
  };
  const std::string notLoggedIn = line(kDie, "not logged in \u2014 run: velk secrets login");
  // The OpenBao token decides: an empty one counts as logged out despite the access token, while
  // the third case has no access token and still counts as logged in. Absent fields print as
  // empty, and the expiry is shown without being parsed.
  const Case cases[] = {
      {"empty openbao token",
       R"({"backendUrl":"http://b","accessToken":")" + kAccess + R"(","organizationId":"o","openbaoToken":""})", 0, 1,
       "", line(kWarn, "Not logged in."), notLoggedIn},
      {"no expiry",
       R"({"backendUrl":"http://b","accessToken":")" + kAccess +
           R"(","organizationId":"o","organizationSlug":"s","openbaoAddr":"http://bao","openbaoToken":")" + kBao +
           R"(","openbaoNamespace":"ns"})",
       0, 0, "Organization: s (o)\nBackend: http://b\nOpenBao: http://bao (namespace ns)\n", "", ""},
      {"stored expiry shown as stored",
       R"({"openbaoToken":")" + kBao + R"(","tokenExpiresAt":"someday","organizationId":"o"})", 0, 0,
       "Organization:  (o)\nBackend: \nOpenBao:  (namespace )\nAccess token expires: someday\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(credentials(), c.file);
    auto status = velk({"secrets", "status"});
    EXPECT_EQ(status.status, c.status);
    EXPECT_EQ(status.out, c.out);
    EXPECT_EQ(status.err, c.err);
    auto check = velk({"secrets", "status", "--check"});
    EXPECT_EQ(check.status, c.checkStatus);
    EXPECT_EQ(check.out, c.out);
    EXPECT_EQ(check.err, c.checkErr);
  }
}

TEST_F(SecretsSession, UnparsableCredentialsFailStatusButNotLogout) {
  writeFile(credentials(), "{oops");
  auto status = velk({"secrets", "status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_TRUE(status.err.starts_with(kDie + "parse credentials: ")) << status.err;
  // Logout deletes the file without having to understand it, so damaged credentials can still be
  // cleared.
  auto logout = velk({"secrets", "logout"});
  EXPECT_EQ(logout.status, 0);
  EXPECT_FALSE(loggedInFileExists());
}

}  // namespace
}  // namespace velk::test
#endif
