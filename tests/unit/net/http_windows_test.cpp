// The WinHTTP transport against a real loopback server (Boost.Beast, since
// Debian's cpp-httplib exists only as a Linux library).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "net/http.h"

namespace velk::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Builds the canned reply for a request by its path. A path not listed here gets status 200 with
// an empty body.
http::response<http::string_body> answer(const http::request<http::string_body>& req) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  std::string target(req.target());
  if (target == "/hello") {
    res.set("X-Greeting", "hi");
    res.body() = "hello body";
  } else if (target == "/old") {
    res.result(http::status::found);
    // The target is relative, so the client has to resolve it against the request URL, and its
    // second GET arrives on a new connection.
    res.set(http::field::location, "/hello");
  } else if (target == "/missing") {
    res.result(http::status::not_found);
    res.body() = "no such thing";
  } else if (target == "/echo") {
    // Method, content type, X-Token and body are joined by single spaces, so one string comparison
    // in the test covers all of them.
    res.body() = std::string(req.method_string()) + " " + std::string(req[http::field::content_type]) + " " +
                 std::string(req["X-Token"]) + " " + req.body();
  } else if (target == "/big") {
    res.body() = std::string(100000, 'b');
  } else if (target == "/slow") {
    // This sleep blocks the server thread, so the join in TearDown also waits for it. 2 s lies
    // well beyond the 300 ms limit that the test sets.
    std::this_thread::sleep_for(2s);
    res.body() = "late";
  }
  // No connection outlives its request: the server stops with the test.
  res.keep_alive(false);
  // Derives the length header from the body, so it has to follow the last change to the body.
  res.prepare_payload();
  return res;
}

// Serves one connection at a time on an ephemeral loopback port until the
// fixture ends.
class WinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port. SetUp reads the real number back before the thread
    // starts, so url() has it from the first test line on.
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  void TearDown() override {
    boost::system::error_code ec;
    // serve() leaves its outer loop only when accept reports an error, so the acceptor is closed
    // before the join.
    acceptor_.close(ec);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      // The error_code overload keeps a failure from throwing, which would end the whole test
      // program from this thread.
      acceptor_.accept(socket, ec);
      if (ec) return;
      // Lives outside the inner loop because a read may take in more bytes than one message needs;
      // the rest belongs to the next read.
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> req;
        http::read(socket, buffer, req, ec);
        if (ec) break;
        auto res = answer(req);
        http::write(socket, res, ec);
        if (ec || !res.keep_alive()) break;
      }
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST_F(WinHttpTest, GetReturnsStatusHeadersAndBody) {
  auto r = Get(url("/hello"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello body");
  // The server sends X-Greeting, but the key is looked up in lower case.
  EXPECT_EQ(r->headers["x-greeting"], "hi");
}

TEST_F(WinHttpTest, AnyStatusIsAResponse) {
  auto r = Get(url("/missing"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "no such thing");
}

TEST_F(WinHttpTest, RedirectsAreFollowed) {
  auto r = Get(url("/old"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello body");
}

TEST_F(WinHttpTest, PostSendsBodyAndHeaders) {
  Request req;
  req.method = "POST";
  req.url = url("/echo");
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Token", "t-1"}};
  req.body = "a=1&b=2";
  auto r = Do(req);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->body, "POST application/x-www-form-urlencoded t-1 a=1&b=2");
}

TEST_F(WinHttpTest, BodyLimitFailsOrTruncates) {
  // The body has 100000 bytes against a limit of 1000. By default that is an error; with truncate
  // the first 1000 bytes come back as a success.
  auto over = Get(url("/big"), std::nullopt, 1000);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "GET \"" + url("/big") + "\": response body exceeds the limit of 1000 bytes");

  Request req;
  req.url = url("/big");
  req.maxBody = 1000;
  req.overLimit = OverLimit::truncate;
  auto cut = Do(req);
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  EXPECT_EQ(cut->body, std::string(1000, 'b'));
}

TEST_F(WinHttpTest, OverallTimeLimit) {
  auto r = Get(url("/slow"), 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "GET \"" + url("/slow") + "\": timed out after 300 ms");
}

TEST(WinHttp, RefusedConnectionAndBadSchemeAreErrors) {
  asio::io_context io;
  // Binding and closing again yields a port that was free a moment ago, so the connection should
  // be refused.
  tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  auto port = probe.local_endpoint().port();
  probe.close();
  std::string closed = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = Get(closed, 10s);
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 tests for a prefix. The rest of the message is left open.
  EXPECT_EQ(r.error().message.rfind("GET \"" + closed + "\": ", 0), 0u) << r.error().message;

  auto file = Get("file:///C:/windows/win.ini");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "GET \"file:///C:/windows/win.ini\": unsupported protocol scheme \"file\"");
}

}  // namespace
}  // namespace velk::net

#endif
