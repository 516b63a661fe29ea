/*
 * Catches the browser login's redirect on a loopback port and passes its code and state to the
 * waiting thread. listen() binds the socket; wait() queues the first accept, runs the io_context
 * on a second thread and blocks on the condition variable. There each connection passes through
 * serve, answer and close, and a request for the callback path also through deliver, which fills
 * the result under the mutex. The connection set and the flags have no lock, so wait() posts
 * stop() to the serving thread instead of calling it. A server is good for one wait(), which
 * leaves the acceptor closed.
 */
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "secrets/login_internal.h"

namespace velk::secrets {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The path of a request target ("/p?q" or "http://host/p?q"), percent
// escapes decoded, and its raw query.
std::pair<std::string, std::string_view> splitTarget(std::string_view target) {
  if (size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
    target = target.substr(scheme + 3);
    size_t slash = target.find_first_of("/?");
    target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
  }
  std::string_view rawPath = target;
  std::string_view query;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    rawPath = target.substr(0, q);
    query = target.substr(q + 1);
  }
  std::string path;
  for (size_t i = 0; i < rawPath.size(); ++i) {
    // An escape needs two characters after the '%', so a cut-off "%2" at the end stays literal.
    // Only the escape itself goes to the query decoder, which leaves a '+' in the path a plus.
    if (rawPath[i] == '%' && i + 2 < rawPath.size()) {
      std::string_view hex = rawPath.substr(i + 1, 2);
      bool ok = true;
      std::string decoded = queryUnescapeOr(std::string("%") + std::string(hex), ok);
      if (ok) {
        path += decoded;
        i += 2;
        continue;
      }
    }
    path += rawPath[i];
  }
  // The query is a view into target, so the caller must keep the request alive while using it.
  return {path, query};
}

}  // namespace

struct CallbackServer::Impl {
  struct Connection {
    // A request body over 64 KiB makes the read fail, and serve() then closes the connection
    // without an answer.
    explicit Connection(tcp::socket s) : socket(std::move(s)) { parser.body_limit(64 * 1024); }
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    http::response<http::string_body> response;
    // Set once a whole request has been read; stop() spares these connections so that the page
    // still goes out.
    bool answering = false;
  };

  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  int port = 0;
  // Touched on the serving thread only.
  std::set<std::shared_ptr<Connection>> connections;
  bool stopping = false;
  bool delivered = false;
  // The one-result queue between the serving thread and the waiting login.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<callbackResult> result;

  void accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      // Closing the acceptor aborts the pending accept; the stopping flag also covers a connection
      // whose handler was already queued by then.
      if (stopping || ec == asio::error::operation_aborted) return;
      if (!ec) serve(std::make_shared<Connection>(std::move(socket)));
      if (acceptor.is_open()) accept();
    });
  }

  void serve(const std::shared_ptr<Connection>& c) {
    connections.insert(c);
    // The handler's copy of c keeps the socket, buffer and parser alive until the read completes.
    http::async_read(c->socket, c->buffer, c->parser, [this, c](const boost::system::error_code& ec, size_t) {
      if (ec) {
        close(c);
        return;
      }
      answer(c);
    });
  }

  void answer(const std::shared_ptr<Connection>& c) {
    c->answering = true;
    const auto& req = c->parser.get();
    c->response = http::response<http::string_body>(http::status::ok, req.version());
    c->response.set(http::field::content_type, "text/html; charset=utf-8");
    c->response.body() = std::string(kCompletionPage);
    c->response.keep_alive(false);
    // Computes Content-Length from the body, so it must come after the body is set.
    c->response.prepare_payload();
    auto [path, query] = splitTarget(std::string_view(req.target().data(), req.target().size()));
    std::optional<callbackResult> found;
    if (path == kCallbackPath) {
      auto values = firstQueryValues(query);
      found = callbackResult{values["code"], values["state"]};
    }
    // The result is delivered only after the write ends, because it wakes wait(), which shuts the
    // server down. A write error is ignored: the code has arrived even if the browser left early.
    http::async_write(c->socket, c->response,
                      [this, c, found = std::move(found)](const boost::system::error_code&, size_t) {
                        if (found) deliver(*found);
                        close(c);
                      });
  }

  // Only the first callback counts; later ones change nothing.
  void deliver(const callbackResult& r) {
    if (delivered) return;
    delivered = true;
    std::lock_guard lock(mu);
    result = r;
    cv.notify_all();
  }

  // May run twice for one connection: closing the socket cancels a pending read, whose handler
  // calls close() again. The second call finds nothing to erase.
  void close(const std::shared_ptr<Connection>& c) {
    boost::system::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    connections.erase(c);
  }

  // No new connections; requests being answered finish, idle connections
  // and requests still arriving are dropped so the shutdown never waits for
  // a client.
  void stop() {
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Iterates over a copy because close() erases from connections.
    auto open = connections;
    for (const auto& c : open) {
      if (!c->answering) close(c);
    }
  }
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

base::Result<std::unique_ptr<CallbackServer>> CallbackServer::listen() {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, which is read back below for port().
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) {
    auto local = impl->acceptor.local_endpoint(ec);
    impl->port = local.port();
  }
  if (ec) return base::fail("local callback server: listen tcp 127.0.0.1:0: {}", ec.message());
  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

int CallbackServer::port() const { return impl_->port; }

base::Result<callbackResult> CallbackServer::wait(std::chrono::milliseconds limit) {
  Impl& s = *impl_;
  // Must be queued before the thread starts: run() returns at once when the io_context has no
  // work.
  s.accept();
  std::thread serving;
  try {
    serving = std::thread([&s] { s.ioc.run(); });
  } catch (const std::system_error& e) {
    return base::fail("local callback server: {}", e.what());
  }
  std::optional<callbackResult> got;
  {
    std::unique_lock lock(s.mu);
    // The predicate handles spurious wake-ups and a result that came before the wait began.
    s.cv.wait_for(lock, limit, [&s] { return s.result.has_value(); });
    got = s.result;
  }
  // Needed after a timeout and a success alike, since the accept loop would otherwise keep run()
  // busy and join() would never return.
  asio::post(s.ioc, [&s] { s.stop(); });
  serving.join();
  if (!got) return base::fail("login timed out");
  return *got;
}

}  // namespace velk::secrets
