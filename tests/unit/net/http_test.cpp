/*
 * Exercises the HTTP client against servers run by the tests themselves on loopback. The HttpTest
 * fixture runs a cpp-httplib server on its own thread for well-behaved answers: redirects, body
 * limits, sinks and posted data, which the handler saves under a mutex for the test to inspect.
 * Where a peer must misbehave at the socket level, ScriptedServer accepts connections and falls
 * silent, or never accepts at all. The remaining tests cover loading libcurl by name and refusing
 * an untrusted TLS certificate. Errors are compared by their text, because callers see the method,
 * the URL and the limit that was hit.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "net/http.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <vector>

#include "net/curl_loader.h"
#endif

#ifdef __linux__
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "compile with the flags of pkg-config cpp-httplib: the library is built with them"
#endif
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "support/support.h"
#endif

namespace velk::net {
namespace {

using namespace std::chrono_literals;

// A cpp-httplib server on an ephemeral loopback port, serving on its own
// thread for the lifetime of the fixture.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Greeting", "hi");
      res.set_content("hello body", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    server_.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server_.Get("/to-file",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    // Runs on the server's thread, hence the lock around received_. Only POST is registered for
    // this path, so a request sent with another method would not get the 201.
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        received_ = req;
      }
      res.status = 201;
      res.set_header("X-Reply", "yes");
      res.set_content("created", "text/plain");
    });
    // The body is n bytes of 'x', so a test chooses the size in the URL.
    server_.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // The wait gives up the mutex while it sleeps, so release() can take it to set the flag.
      std::unique_lock lock(mu_);
      // Bounded, so that a failing test cannot hang the server's shutdown.
      cv_.wait_for(lock, 30s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });

    // Binding comes before the thread starts, so the port is known here.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A first answer shows that the accept loop runs, so stop() can end it.
    httplib::Client probe("127.0.0.1", port_);
    auto ready = probe.Get("/hello");
    ASSERT_TRUE(ready) << "test server did not answer";
  }

  // The order matters: release() first frees a handler still waiting in /slow, then stop() ends
  // the accept loop, and only then can the join return.
  void TearDown() override {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // The flag is set under the mutex, so a handler about to wait cannot miss it. Calling this twice
  // does no harm, and TearDown does so after the timeout test.
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  // Stays default constructed, with an empty method, until /echo is called; one test relies on
  // that to show that no request arrived.
  httplib::Request received_;
};

// Header names are looked up in lower case, whatever case the server sent.
TEST_F(HttpTest, GetReturnsStatusBodyAndLowerCasedHeaders) {
  auto resp = Get(url("/hello"));
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "hello body");
  EXPECT_EQ(resp->headers["x-greeting"], "hi");
  EXPECT_EQ(resp->headers["content-type"], "text/plain");
}

// A status such as 404 is a result for the caller to judge; an error means that no usable response
// came back.
TEST_F(HttpTest, ErrorStatusIsAResponse) {
  auto resp = Get(url("/missing"));
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 404);
  EXPECT_EQ(resp->body, "no such thing");
}

TEST_F(HttpTest, FollowsRedirectsAndKeepsOnlyTheFinalHeaders) {
  auto resp = Get(url("/old"));
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "hello body");
  // The redirect answer carried a Location header; finding none shows that headers of earlier hops
  // are dropped.
  EXPECT_EQ(resp->headers.count("location"), 0u);
  EXPECT_EQ(resp->headers["x-greeting"], "hi");
}

TEST_F(HttpTest, EndlessRedirectsAreAnError) {
  auto resp = Get(url("/loop"));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message.find("redirect"), std::string::npos) << resp.error().message;
}

// A server must not be able to turn a web request into a read of a local file.
TEST_F(HttpTest, RedirectToANonHttpUrlIsRefused) {
  auto resp = Get(url("/to-file"));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message.find("file"), std::string::npos) << resp.error().message;
}

TEST_F(HttpTest, PostSendsBodyAndHeaders) {
  Request req;
  req.method = "POST";
  req.url = url("/echo");
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Authorization", "Bearer t0k"}};
  req.body = "grant_type=authorization_code&code=abc";
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "created");
  EXPECT_EQ(resp->headers["x-reply"], "yes");

  // The handler wrote received_ on another thread.
  std::lock_guard lock(mu_);
  EXPECT_EQ(received_.method, "POST");
  EXPECT_EQ(received_.body, "grant_type=authorization_code&code=abc");
  EXPECT_EQ(received_.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(received_.get_header_value("Authorization"), "Bearer t0k");
  // libcurl can add "Expect: 100-continue" to a post on its own, and would then hold the body back
  // for a reply from the server.
  EXPECT_FALSE(received_.has_header("Expect"));
}

TEST_F(HttpTest, LargePostBodyArrivesWhole) {
  Request req;
  req.method = "POST";
  req.url = url("/echo");
  req.body = std::string(200000, 'b');
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 201) << resp->body;
  std::lock_guard lock(mu_);
  EXPECT_EQ(received_.body, req.body);
  // libcurl labels a post as form data by default, so the client has to suppress that header when
  // the caller gave none.
  EXPECT_FALSE(received_.has_header("Content-Type")) << "no type is made up for the caller";
}

// With no body the method must still be POST; the 201 proves it, since /echo answers nothing else
// that way.
TEST_F(HttpTest, EmptyPostStillPosts) {
  Request req;
  req.method = "POST";
  req.url = url("/echo");
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 201);
  std::lock_guard lock(mu_);
  EXPECT_EQ(received_.method, "POST");
  EXPECT_EQ(received_.body, "");
}

// The limit of 200 ms covers the whole request, and the error names both the limit and the URL.
TEST_F(HttpTest, TimeoutEndsARequestTheServerHoldsOpen) {
  auto resp = Get(url("/slow"), 200ms);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message.find("timed out after 200 ms"), std::string::npos) << resp.error().message;
  EXPECT_NE(resp.error().message.find("/slow"), std::string::npos) << resp.error().message;
  release();
}

// A limit of 0 selects the default, and a body of exactly the limit passes. One byte more is an
// error in fail mode, while truncate reports success with the first bytes only: 300000 bytes
// against 1024 keep 1024.
TEST_F(HttpTest, BodyLimit) {
  struct Case {
    std::size_t size, limit;
    OverLimit mode;
    bool ok;
    std::size_t kept;
  } cases[] = {
      {100, 0, OverLimit::fail, true, 100},       // the default limit
      {100, 100, OverLimit::fail, true, 100},     // exactly at the limit
      {101, 100, OverLimit::fail, false, 0},      // one byte over
      {300000, 1024, OverLimit::fail, false, 0},  // over, in several chunks
      {300000, 1024, OverLimit::truncate, true, 1024},
      {100, 100, OverLimit::truncate, true, 100},
      {0, 10, OverLimit::fail, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
    Request req;
    req.url = url("/sized?n=" + std::to_string(c.size));
    req.maxBody = c.limit;
    req.overLimit = c.mode;
    auto resp = Do(req);
    // Stops before the branches below, so each row is checked on the side it expects.
    ASSERT_EQ(resp.has_value(), c.ok) << (resp ? "" : resp.error().message);
    if (resp) {
      EXPECT_EQ(resp->body, std::string(c.kept, 'x'));
    } else {
      EXPECT_NE(resp.error().message.find("exceeds the limit of " + std::to_string(c.limit) + " bytes"),
                std::string::npos)
          << resp.error().message;
    }
  }
}

TEST_F(HttpTest, GetAppliesItsBodyLimit) {
  // The second argument is the timeout, left unset here; the third is the body limit, one byte
  // less than the 50 served.
  auto resp = Get(url("/sized?n=50"), std::nullopt, 49);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message.find("limit of 49 bytes"), std::string::npos) << resp.error().message;
}

// The sink gets the chunks in order, and the response body stays empty, so the data is not held
// twice.
TEST_F(HttpTest, SinkReceivesTheBodyInsteadOfTheResponse) {
  std::string streamed;
  Request req;
  req.url = url("/sized?n=250000");
  req.sink = [&](std::string_view chunk) -> base::Result<void> {
    streamed.append(chunk);
    return base::ok();
  };
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->body, "");
  EXPECT_EQ(streamed, std::string(250000, 'x'));
}

// The sink's own error comes back without the usual method and URL in front, so a caller can
// recognise it.
TEST_F(HttpTest, SinkFailureIsReturnedUnchanged) {
  Request req;
  req.url = url("/sized?n=250000");
  req.sink = [](std::string_view) -> base::Result<void> { return base::fail("disk full"); };
  auto resp = Do(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message, "disk full");
}

// A line break inside a value would end the header and start another one. The request is refused
// before anything is sent, and the error names the header but is not required to show its value.
TEST_F(HttpTest, HeaderWithLineBreakIsRejected) {
  Request req;
  req.url = url("/echo");
  req.method = "POST";
  req.headers = {{"Authorization", "Bearer x\r\nX-Injected: 1"}};
  auto resp = Do(req);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message.find("invalid header \"Authorization\""), std::string::npos) << resp.error().message;
  std::lock_guard lock(mu_);
  EXPECT_EQ(received_.method, "") << "nothing may reach the server";
}

TEST_F(HttpTest, RequestBesideAnotherThread) {
  auto background = std::async(std::launch::async, [this] { return Get(url("/sized?n=5000")); });
  auto here = Get(url("/hello"));
  // Both requests are finished before the first assertion can leave the test.
  auto there = background.get();
  ASSERT_TRUE(here) << here.error().message;
  ASSERT_TRUE(there) << there.error().message;
  EXPECT_EQ(here->body, "hello body");
  EXPECT_EQ(there->body.size(), 5000u);
}

// One byte over the default limit fails when the body is collected in memory, but the same body
// passes through a sink, where the memory used is up to the caller.
TEST_F(HttpTest, BodyInMemoryHasADefaultLimitButASinkHasNone) {
  const std::size_t over = kMaxMemoryBody + 1;
  auto kept = Get(url("/sized?n=" + std::to_string(over)));
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().message.find("exceeds the limit of " + std::to_string(kMaxMemoryBody) + " bytes"),
            std::string::npos)
      << kept.error().message;

  std::size_t streamed = 0;
  Request req;
  req.url = url("/sized?n=" + std::to_string(over));
  req.sink = [&](std::string_view chunk) -> base::Result<void> {
    streamed += chunk.size();
    return base::ok();
  };
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(streamed, over);
}

// Such errors start with the method and the quoted URL.
TEST(Http, UnsupportedSchemeIsAnError) {
  auto resp = Get("file:///etc/hostname");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message.starts_with("GET \"file:///etc/hostname\": ")) << resp.error().message;
}

#ifndef _WIN32
// A bound socket that never listens: connecting to its port is refused, and
// holding it keeps the port from being handed to anyone else meanwhile.
TEST(Http, RefusedConnectionIsAnError) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string target = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  auto resp = Get(target, 10s);
  // Closed only after the request, so the port stayed reserved, and before the assertions, so a
  // failing one does not leak the descriptor.
  close(fd);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message.starts_with("GET \"" + target + "\": ")) << resp.error().message;
  EXPECT_NE(resp.error().message.find("connect"), std::string::npos) << resp.error().message;
}

// A loopback server that runs a script on each connection it accepts and
// then holds the connection open, silent, until the test ends.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd)>;

  // Listening starts here, so clients can already queue up before serve() is called. An empty
  // script is allowed: the connection is then just held.
  explicit ScriptedServer(Script script, int backlog = 16) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function in a way a
    // constructor does not allow.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(listen(fd_, backlog), 0);
  }
  // The thread must be joined before held_ is read, because it adds to that list. The loop sees
  // stop_ within one 20 ms poll, or once a running script has finished.
  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : held_) close(c);
    close(fd_);
  }

  // Accepting starts only when asked, so a test can leave the backlog full.
  void serve() {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short timeout is what lets the loop look at stop_ again; a blocking accept would
        // keep the destructor waiting.
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        held_.push_back(c);
        // Scripts run on the accepting thread, one at a time, so a slow one delays the next
        // connection.
        if (script_) script_(c);
      }
    });
  }

  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  bool stopping() const { return stop_; }

 private:
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the test's thread while the server's thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
};

// Reads up to the end of a request's header block.
void readRequestHead(int fd) {
  std::string got;
  char buf[1024];
  // The head may arrive in pieces, so the search covers all that was read so far. A closed or
  // failed connection ends the loop as well.
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
  }
}

// MSG_NOSIGNAL turns a write to a client that has hung up into an error, which is ignored here,
// instead of a SIGPIPE that would end the test process.
void sendText(int fd, const std::string& text) { (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Silence must be noticed at each stage: before the headers, before the body and in the middle of
// it. The last row promises 10 bytes and sends 3, and those 3 must still have reached the sink.
TEST(HttpIdle, AServerThatFallsSilentEndsTheRequestWithAClearError) {
  struct Case {
    std::string name;
    std::string answered;  // what the server sends before it falls silent
    bool streamed;
    std::string bodyBeforeSilence;
  };
  const Case cases[] = {
      {"accepts and never answers", "", false, ""},
      {"headers, then nothing", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, ""},
      {"a streamed download stalls", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script refers to the row c, and the server is destroyed at the end of each round, before
    // c moves on.
    ScriptedServer server([&c](int fd) {
      readRequestHead(fd);
      sendText(fd, c.answered);
    });
    server.serve();
    std::string streamed;
    Request req;
    req.url = server.url("/stall");
    req.idleTimeout = 400ms;
    req.timeout = 20s;  // only so that a missing idle limit cannot hang the test
    if (c.streamed) {
      req.sink = [&](std::string_view chunk) -> base::Result<void> {
        streamed.append(chunk);
        return base::ok();
      };
    }
    auto resp = Do(req);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message, "GET \"" + req.url + "\": no data received for 400 ms");
    EXPECT_EQ(streamed, c.bodyBeforeSilence);
  }
}

// Ten bytes at 250 ms each take about 2.5 s, longer than the idle limit of 2 s, but no single gap
// comes near it. The request passes only if arriving data restarts the idle clock.
TEST(HttpIdle, ASlowButSteadyAnswerOutlastsTheIdleLimit) {
  const std::string body = "0123456789";
  ScriptedServer server([&body](int fd) {
    readRequestHead(fd);
    sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (char ch : body) {
      std::this_thread::sleep_for(250ms);
      sendText(fd, std::string(1, ch));
    }
  });
  server.serve();
  Request req;
  req.url = server.url();
  req.idleTimeout = 2s;
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->body, body);
}

// A listener with a backlog of one that never accepts: once one client sits
// in its queue, the system drops further connection attempts unanswered.
TEST(HttpConnect, AConnectionThatIsNeverEstablishedEndsWithAClearError) {
  // serve() is never called, so nothing leaves the queue. On Linux a backlog of 0 still has room
  // for one connection, which the filler takes.
  ScriptedServer server(nullptr, 0);
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  // Succeeds although nobody accepts, because the system completes the handshake by itself.
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  Request req;
  req.url = server.url();
  // The connect limit is far below the total one, so the message shows which of the two ended the
  // request.
  req.connectTimeout = 500ms;
  req.timeout = 20s;
  auto resp = Do(req);
  close(filler);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message, "GET \"" + req.url + "\": could not connect within 500 ms");
}

TEST(CurlLoader, MissingLibraryIsAClearError) {
  const char* names[] = {"libvelk-no-such-curl.so.4"};
  auto api = openCurl(names);
  ASSERT_FALSE(api);
#ifdef __linux__
  // The whole text is compared, because it tells the user which package to install.
  EXPECT_EQ(api.error().message, "libcurl is not installed: install the libcurl4 package (apt-get install libcurl4)");
#else
  EXPECT_NE(api.error().message.find("libcurl"), std::string::npos) << api.error().message;
#endif
}

// The first name cannot be loaded, so success means the loader went on to the second, which comes
// from the client's own list. The two pointers checked show that functions were looked up in the
// library, not merely that it opened.
TEST(CurlLoader, FallsBackToTheNextName) {
  const char* names[] = {"libvelk-no-such-curl.so.4", curlLibraryNames().front()};
  auto api = openCurl(names);
  ASSERT_TRUE(api) << api.error().message;
  EXPECT_NE(api->easy_init, nullptr);
  EXPECT_NE(api->slist_free_all, nullptr);
}
#endif

#ifdef __linux__
// Writes a throw-away self-signed certificate for 127.0.0.1 and its key as PEM.
void writeSelfSigned(const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // A fatal assertion in a helper returns only from the helper, so the caller has to wrap the call
  // in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASSERT_NE(cert, nullptr);
  // The field counts from zero, so 2 stands for X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until an hour from now, so the dates are not what gets it refused.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  // Points into the certificate, which keeps ownership, so it is not freed separately.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // An issuer equal to the subject makes the certificate self-signed, and no trusted authority
  // vouches for it.
  X509_set_issuer_name(cert, name);
  // Signing comes last because the signature covers the fields set above.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

  FILE* f = std::fopen(certPath.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PEM_write_X509(f, cert), 1);
  std::fclose(f);
  f = std::fopen(keyPath.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // No cipher and no passphrase are given, so the server can load the key without being asked for
  // one.
  EXPECT_EQ(PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(Https, UntrustedCertificateIsRefused) {
  test::TempDir dir;
  std::string certPath = dir.path + "/cert.pem", keyPath = dir.path + "/key.pem";
  ASSERT_NO_FATAL_FAILURE(writeSelfSigned(certPath, keyPath));
  httplib::SSLServer server(certPath.c_str(), keyPath.c_str());
  ASSERT_TRUE(server.is_valid());
  bool served = false;
  server.Get("/secret", [&](const httplib::Request&, httplib::Response& res) {
    served = true;
    res.set_content("secret", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  httplib::SSLClient probe("127.0.0.1", port);
  // The probe only has to show that the server is up, so it skips the check under test. Its
  // request for "/" has no handler, but any answer, even an error status, counts as ready.
  probe.enable_server_certificate_verification(false);
  bool ready = static_cast<bool>(probe.Get("/"));

  auto resp = Get("https://127.0.0.1:" + std::to_string(port) + "/secret", 10s);
  // The server is stopped and joined before any assertion: an ASSERT that returned with the thread
  // still running would destroy a joinable std::thread and terminate the program.
  server.stop();
  thread.join();
  ASSERT_TRUE(ready) << "test server did not answer";
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message.find("certificate"), std::string::npos) << resp.error().message;
  // The refusal has to come during the handshake, before the request is sent. The flag can be read
  // without a lock because the server's thread has been joined.
  EXPECT_FALSE(served);
}
#endif

}  // namespace
}  // namespace velk::net
