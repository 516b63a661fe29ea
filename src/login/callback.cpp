#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "login/internal.h"

namespace velk::login {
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
  return {path, query};
}

}  // namespace

struct CallbackServer::Impl {
  struct Connection {
    explicit Connection(tcp::socket s) : stream(std::move(s)) { parser.body_limit(64 * 1024); }
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    http::response<http::string_body> response;
    bool answering = false;
    bool open = true;
    std::list<std::shared_ptr<Connection>>::iterator at;
  };

  explicit Impl(CallbackLimits l) : limits(l) {}

  CallbackLimits limits;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::chrono::milliseconds backoff{0};
  int port = 0;
  std::string expectedState;
  // Touched on the serving thread only (and read after it has ended).
  std::list<std::shared_ptr<Connection>> connections;  // oldest first
  bool stopping = false;
  bool delivered = false;
  bool refused = false;
  // The one-result queue between the serving thread and the waiting login.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<callbackResult> result;
  std::thread serving;

  void accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (stopping || ec == asio::error::operation_aborted) return;
      if (ec) {
        acceptFailed();
        return;
      }
      backoff = std::chrono::milliseconds{0};
      serve(std::make_shared<Connection>(std::move(socket)));
      accept();
    });
  }

  // Usually out of descriptors: room is made by dropping the longest-waiting
  // idle connection, and the next try waits a little longer each time, so a
  // failure that persists never turns into a busy loop.
  void acceptFailed() {
    dropOldestIdle();
    backoff = std::clamp(backoff * 2, std::chrono::milliseconds{10}, std::chrono::milliseconds{1000});
    retry.expires_after(backoff);
    retry.async_wait([this](const boost::system::error_code& ec) {
      if (ec || stopping) return;
      accept();
    });
  }

  // Any local process can connect; one that holds connections open without
  // sending a request must not crowd out the browser.
  void serve(const std::shared_ptr<Connection>& c) {
    if (connections.size() >= limits.maxConnections) dropOldestIdle();
    c->at = connections.insert(connections.end(), c);
    c->stream.expires_after(limits.idle);
    http::async_read(c->stream, c->buffer, c->parser, [this, c](const boost::system::error_code& ec, size_t) {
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
    auto [path, query] = splitTarget(std::string_view(req.target().data(), req.target().size()));
    std::optional<callbackResult> found;
    if (path == kCallbackPath) {
      auto values = firstQueryValues(query);
      found = callbackResult{values["code"], values["state"]};
    }
    bool declined = !delivered && found && counts(*found) && found->code.empty();
    c->response = http::response<http::string_body>(http::status::ok, req.version());
    c->response.set(http::field::content_type, "text/html; charset=utf-8");
    c->response.body() = std::string(declined ? kNotCompletedPage : kCompletionPage);
    c->response.keep_alive(false);
    c->response.prepare_payload();
    c->stream.expires_after(limits.idle);
    http::async_write(c->stream, c->response,
                      [this, c, found = std::move(found)](const boost::system::error_code&, size_t) {
                        if (found) consider(*found);
                        close(c);
                      });
  }

  bool counts(const callbackResult& r) const { return r.state == expectedState; }

  // Only a callback that carries the state this login sent ends the wait:
  // anything else may come from another local process, which must not be
  // able to cut a login short. Without a code it ends the wait as declined,
  // since the identity provider sends the user back only once. Later
  // callbacks change nothing.
  void consider(const callbackResult& r) {
    if (delivered) return;
    if (!counts(r)) {
      refused = true;
      return;
    }
    delivered = true;
    std::lock_guard lock(mu);
    result = r;
    cv.notify_all();
  }

  void close(const std::shared_ptr<Connection>& c) {
    if (!c->open) return;
    c->open = false;
    boost::system::error_code ignored;
    c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    c->stream.socket().close(ignored);
    connections.erase(c->at);
  }

  void dropOldestIdle() {
    for (const auto& c : connections) {
      if (!c->answering) {
        close(std::shared_ptr<Connection>(c));
        return;
      }
    }
  }

  // No new connections; requests being answered finish, idle connections
  // and requests still arriving are dropped so the shutdown never waits for
  // a client.
  void stop() {
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    auto open = connections;
    for (const auto& c : open) {
      if (!c->answering) close(c);
    }
  }
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() {
  Impl& s = *impl_;
  if (s.serving.joinable()) {
    asio::post(s.ioc, [&s] { s.stop(); });
    s.serving.join();
  }
  boost::system::error_code ignored;
  s.acceptor.close(ignored);
}

base::Result<std::unique_ptr<CallbackServer>> CallbackServer::listen(CallbackLimits limits) {
  auto impl = std::make_unique<Impl>(limits);
  boost::system::error_code ec;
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

base::Result<void> CallbackServer::serve(const std::string& state) {
  Impl& s = *impl_;
  if (s.serving.joinable()) return base::ok();
  s.expectedState = state;
  s.accept();
  try {
    s.serving = std::thread([&s] { s.ioc.run(); });
  } catch (const std::system_error& e) {
    return base::fail("local callback server: {}", e.what());
  }
  return base::ok();
}

base::Result<callbackResult> CallbackServer::wait(std::chrono::milliseconds limit) {
  Impl& s = *impl_;
  if (!s.serving.joinable()) return base::fail("local callback server: not serving");
  std::optional<callbackResult> got;
  {
    std::unique_lock lock(s.mu);
    s.cv.wait_for(lock, limit, [&s] { return s.result.has_value(); });
    got = s.result;
  }
  asio::post(s.ioc, [&s] { s.stop(); });
  s.serving.join();
  if ((got && got->code.empty()) || (!got && s.refused)) return base::fail("authentik login was not confirmed");
  if (!got) return base::fail("login timed out");
  return *got;
}

}  // namespace velk::login
