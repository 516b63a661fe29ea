#include "release_server.h"

// Boost.Asio uses std::exchange without including its header.
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <list>
#include <optional>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "support.h"

namespace velk::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

struct Answer {
  int status = 200;
  std::string body;
  std::uint64_t generated = 0;              // non-zero: a body of this many bytes made up on the fly
  std::optional<std::uint64_t> stallAfter;  // bytes of the generated body sent before it stalls
};

struct Hold {
  int count = 0;
  std::chrono::milliseconds wait{0};
};

// Waits up to a tenth of a second for the socket to be ready for `events`.
void awaitReady(tcp::socket& socket, short events) {
#ifdef _WIN32
  WSAPOLLFD p{socket.native_handle(), events, 0};
  ::WSAPoll(&p, 1, 100);
#else
  pollfd p{socket.native_handle(), events, 0};
  ::poll(&p, 1, 100);
#endif
}

// One connection's reads and writes, which give up once the server stops.
// A client may leave its end open for good: under wine, a program killed
// while its request was in flight keeps its socket, and a call blocked on
// that connection would hold the destructor for ever. The socket is
// non-blocking, so each call only waits in slices of awaitReady.
class Connection {
 public:
  Connection(tcp::socket& socket, const std::atomic<bool>& stopping) : socket_(socket), stopping_(stopping) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    return untilStopped(
        POLLIN, [&] { return socket_.read_some(buffers, ec); }, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return untilStopped(
        POLLOUT, [&] { return socket_.write_some(buffers, ec); }, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  template <class Call>
  static std::size_t orThrow(Call call) {
    boost::system::error_code ec;
    std::size_t n = call(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Call>
  std::size_t untilStopped(short events, Call call, boost::system::error_code& ec) {
    for (;;) {
      if (stopping_.load()) {
        ec = asio::error::operation_aborted;
        return 0;
      }
      std::size_t n = call();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      awaitReady(socket_, events);
    }
  }

  tcp::socket& socket_;
  const std::atomic<bool>& stopping_;
};

}  // namespace

struct ReleaseServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread acceptThread;

  mutable std::mutex mu;
  std::condition_variable changed;
  std::atomic<bool> stopping{false};  // set under mu, so no wait misses it
  std::map<std::string, Answer> answers;
  std::map<std::string, Hold> holds;
  std::map<std::string, int> counts;
  std::vector<std::string> log;
  std::function<void(const std::string&)> hook;
  std::list<std::thread> workers;

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec) return;
      std::lock_guard lock(mu);
      if (stopping) return;
      workers.emplace_back([this, socket] { handle(*socket); });
    }
  }

  void handle(tcp::socket& socket) {
    Connection conn(socket, stopping);
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(conn, buffer, req, ec);
    if (ec) return;
    std::string path(req.target());
    Answer answer = arrive(path);
    std::uint64_t size = answer.generated != 0 ? answer.generated : answer.body.size();
    std::string head = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", answer.status,
        std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(answer.status)))), size);
    asio::write(conn, asio::buffer(head), ec);
    if (answer.generated == 0) {
      if (!ec) asio::write(conn, asio::buffer(answer.body), ec);
    } else {
      std::string piece(1 << 16, 'x');
      std::uint64_t toSend = answer.stallAfter ? std::min(*answer.stallAfter, size) : size;
      for (std::uint64_t left = toSend; left > 0 && !ec;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        asio::write(conn, asio::buffer(piece.data(), n), ec);
        left -= n;
      }
      if (answer.stallAfter) {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return stopping.load(); });
        return;
      }
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Wait for the client to close, so it reads the whole answer.
    char sink[256];
    while (!ec) conn.read_some(asio::buffer(sink), ec);
  }

  // Logs the request, runs the hook, waits where a hold says so, and
  // returns the answer.
  Answer arrive(const std::string& path) {
    std::function<void(const std::string&)> fn;
    {
      std::lock_guard lock(mu);
      log.push_back(path);
      ++counts[path];
      fn = hook;
    }
    changed.notify_all();
    if (fn) fn(path);
    std::unique_lock lock(mu);
    if (auto h = holds.find(path); h != holds.end()) {
      int want = h->second.count;
      changed.wait_for(lock, h->second.wait, [&] { return stopping || counts[path] >= want; });
    }
    auto it = answers.find(path);
    if (it == answers.end()) return Answer{404, "not found", 0, std::nullopt};
    return it->second;
  }
};

ReleaseServer::ReleaseServer() : impl_(std::make_unique<Impl>()) {
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.bind({asio::ip::address_v4::loopback(), 0});
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

ReleaseServer::~ReleaseServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  boost::system::error_code ec;
  // A connection that wakes the accept call, which then sees the stop.
  {
    tcp::socket wake(impl_->io);
    wake.connect({asio::ip::address_v4::loopback(), impl_->port}, ec);
    impl_->acceptThread.join();
  }
  impl_->acceptor.close(ec);
  // Each worker sees the stop within a slice of its wait and ends.
  for (auto& t : impl_->workers) t.join();
}

std::string ReleaseServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

void ReleaseServer::serve(const std::string& path, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[path] = Answer{status, std::move(body), 0, std::nullopt};
}

void ReleaseServer::serveGenerated(const std::string& path, std::uint64_t size) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[path] = Answer{200, "", size, std::nullopt};
}

void ReleaseServer::serveStalling(const std::string& path, std::uint64_t size, std::uint64_t sent) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[path] = Answer{200, "", size, sent};
}

void ReleaseServer::holdUntil(const std::string& path, int count, std::chrono::milliseconds wait) {
  std::lock_guard lock(impl_->mu);
  impl_->holds[path] = Hold{count, wait};
}

void ReleaseServer::onRequest(std::function<void(const std::string& path)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->hook = std::move(fn);
}

int ReleaseServer::requestCount(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<std::string> ReleaseServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::string releaseProgram(const std::string& label) {
  return readFile(VELK_RELEASE_PROBE) + "\nvelk-release-label=" + label + "\n";
}

std::string forAnotherCPU(std::string program) {
  auto swap16 = [&](std::size_t at, std::uint16_t a, std::uint16_t b) {
    std::uint16_t now = static_cast<std::uint8_t>(program[at]) | static_cast<std::uint8_t>(program[at + 1]) << 8;
    std::uint16_t want = now == a ? b : a;
    program[at] = static_cast<char>(want & 0xff);
    program[at + 1] = static_cast<char>(want >> 8);
  };
  if (program.starts_with("\x7f"
                          "ELF")) {
    swap16(18, 62, 183);  // e_machine: x86-64, AArch64
  } else if (program.starts_with("MZ")) {
    std::size_t pe = static_cast<std::uint8_t>(program[0x3c]) | static_cast<std::uint8_t>(program[0x3d]) << 8;
    swap16(pe + 4, 0x8664, 0xaa64);  // the COFF header's machine
  } else {
    ADD_FAILURE() << "no program header to change";
  }
  return program;
}

}  // namespace velk::test
