// `secrets login` and `secrets status` print what workspace.json, the
// credentials file and the token broker say; none of it may drive the
// terminal, so control characters reach it escaped.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/console_lines.h"
#include "support/support.h"

namespace velk::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The query parameter as sent; the values this test reads need no decoding
// beyond the few escapes a URL in a query holds.
std::string queryParam(const std::string& target, const std::string& name) {
  std::smatch m;
  // The name goes into the pattern as it is, so it must hold no regex characters. The leading [?&]
  // makes "state" match only as a whole parameter name, never as the tail of a longer one.
  if (!std::regex_search(target, m, std::regex("[?&]" + name + "=([^&]*)"))) return "";
  std::string v = m[1];
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // The bound asks for two characters after the percent sign: in "%2F" i is 0 and 2 < 3, so it
    // becomes "/", while a cut-off "%2" is copied as it stands. Two characters that are no hex
    // number make std::stoi throw, and "+" is not turned into a space.
    if (v[i] == '%' && i + 2 < v.size()) {
      out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The backend, identity provider and token broker on one loopback port, just
// enough of them for a login to succeed; the broker's namespace holds
// control characters.
class LoginPlatform {
 public:
  // Port 0 lets the system pick a free port. The acceptor already listens when the constructor
  // body starts the thread, so url() is usable as soon as the object exists.
  LoginPlatform() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoginPlatform() {
    // The flag has to be set before the connection below, because serve() sits in a blocking
    // accept and looks at the flag only once that returns. Joining here keeps the thread from
    // outliving the acceptor and io_context it uses.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) break;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      // A connection that closes before a whole request has come is dropped, and the loop goes on
      // to the next one.
      if (ec) continue;
      http::response<http::string_body> res{http::status::ok, req.version()};
      answer(std::string(req.method_string()), std::string(req.target()), res);
      // Each connection carries one exchange: the loop handles one socket at a time, so a client
      // that kept its connection open would wait for an answer nobody reads for. prepare_payload()
      // takes the length from the body and so must follow answer().
      res.keep_alive(false);
      res.prepare_payload();
      http::write(socket, res, ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  void answer(const std::string& method, const std::string& target, http::response<http::string_body>& res) {
    if (method == "GET" && target == "/auth/oidc/config?native=1") {
      res.body() = R"({"authorizeUrl":")" + url("/authorize") + R"(","clientId":"velk-cli","scope":"openid",)" +
                   R"("tokenUrl":")" + url("/token") + R"("})";
    } else if (method == "GET" && target.starts_with("/authorize?")) {
      // The redirect stands in for a user who signs in at once. The state goes back as it was
      // received, so that the client can match the answer to its own request.
      res.result(http::status::found);
      res.set(http::field::location,
              queryParam(target, "redirect_uri") + "?code=C&state=" + queryParam(target, "state"));
    } else if (method == "POST" && target == "/token") {
      res.body() = R"({"access_token":"ACCESS","expires_in":3600})";
    } else if (method == "POST" && target == "/my/organizations/org%2F7/gitops-secrets/openbao-token") {
      res.body() = R"({"openbaoAddr":"https://bao.test","token":"BAO","openbaoNamespace":"ns\u001b[8m-\u009b1"})";
    } else {
      res.result(http::status::not_found);
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class SecretsEscape : public ::testing::Test {
 protected:
  velk::test::Run velk(const std::vector<std::string>& args) {
    VelkEnv e;
    e.cwd = app;
    e.home = home;
    e.env = {{"BROWSER", fakesDir() + "/browser"}};
    return runVelk(args, e);
  }

  std::string credentials() const { return userConfigDir(home) + "/velk/gitops-sops-credentials.json"; }

  // Declared before home and app, whose initializers call root.sub(); members are initialized in
  // this order.
  TempDir root;
  std::string home = root.sub("home");
  std::string app = root.sub("ws/app");
};

TEST_F(SecretsEscape, LoginNamesTheOrganizationAndNamespaceEscaped) {
  LoginPlatform platform;
  // The workspace file lies one level above the folder velk runs in. The slug ends in a carriage
  // return and the backend address in a slash; neither ending shows up in the expectations below.
  writeFile(root.path + "/ws/.halcyra/workspace.json",
            R"({"organization":{"id":"org/7","slug":"ac\u001b[1mme\u0007\r"},"halcyra":{"backendUrl":")" +
                platform.url("/") + R"("}})");
  auto login = velk({"secrets", "login"});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "");
  EXPECT_EQ(login.err, line(kOK, "Logged in as org ac\\x1b[1mme\\a (OpenBao namespace ns\\x1b[8m-\\u009b1)."));

  // The file keeps the bytes as they came; only what is shown is escaped.
  EXPECT_NE(readFile(credentials()).find(R"("organizationSlug": "ac\u001b[1mme\u0007")"), std::string::npos)
      << readFile(credentials());
  auto status = velk({"secrets", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("Organization: ac\\x1b[1mme\\a (org/7)\nBackend: " + platform.url() +
                                     "\nOpenBao: https://bao.test (namespace ns\\x1b[8m-\\u009b1)\n"))
      << status.out;
}

TEST_F(SecretsEscape, StatusShowsEveryFieldEscaped) {
  // The credentials are written by hand, so no login and no server is needed, and every printed
  // field can hold a control character of its own.
  writeFile(credentials(),
            R"({"backendUrl":"http://b\u001b[2J","accessToken":"ACCESS","organizationId":"org\u0007/7",)"
            R"("organizationSlug":"ac\u001b]0;x\u0007me","openbaoAddr":"https://bao\r.test","openbaoToken":"BAO",)"
            R"("openbaoNamespace":"ns\u009b1m","tokenExpiresAt":"2030-01-01T00:00:00Z\u001b[K"})");
  for (const auto& args :
       {std::vector<std::string>{"secrets", "status"}, std::vector<std::string>{"secrets", "status", "--check"}}) {
    auto status = velk(args);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, "");
    // Unlike the trailing carriage return of the login test, the one inside the address stays part
    // of the value and is shown as \r. The expiry is printed as stored, with its escape sequence
    // made visible.
    EXPECT_EQ(status.out,
              "Organization: ac\\x1b]0;x\\ame (org\\a/7)\n"
              "Backend: http://b\\x1b[2J\n"
              "OpenBao: https://bao\\r.test (namespace ns\\u009b1m)\n"
              "Access token expires: 2030-01-01T00:00:00Z\\x1b[K\n");
  }
}

}  // namespace
}  // namespace velk::test
#endif
