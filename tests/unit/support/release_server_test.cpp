// The self-update tests' release server must end whatever its clients do: a
// velk killed with a request in flight may leave its end of the connection
// open for good (wine keeps the socket of a killed process), and a server
// that waits for that client holds the whole test program.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "release_server.h"

namespace velk::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

unsigned short portOf(const ReleaseServer& server) {
  std::string url = server.url("/");  // http://127.0.0.1:PORT/
  auto colon = url.rfind(':');
  return static_cast<unsigned short>(std::stoi(url.substr(colon + 1)));
}

// Destroys the server on a thread of its own and says whether that ended
// within the limit; a server that hangs is left to the end of the program.
bool endsWithin(std::unique_ptr<ReleaseServer> server, std::chrono::seconds limit) {
  std::promise<void> ended;
  auto done = ended.get_future();
  std::thread([server = std::move(server), ended = std::move(ended)]() mutable {
    server.reset();
    ended.set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

TEST(ReleaseServerTest, AClientThatNeverClosesDoesNotHoldTheServer) {
  struct Case {
    const char* what;
    const char* path;
  } cases[] = {
      // The answer is sent and the server waits for the client to close.
      {"a short answer the client never closes after", "/short"},
      // The client reads nothing, so the server's writes fill the connection.
      {"a long answer the client never reads", "/long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = std::make_unique<ReleaseServer>();
    server->serve("/short", 200, "ok");
    server->serveGenerated("/long", 256u << 20);
    std::promise<void> arrived;
    auto request = arrived.get_future();
    server->onRequest([&arrived](const std::string&) { arrived.set_value(); });
    asio::io_context io;
    tcp::socket client(io);
    client.connect({asio::ip::address_v4::loopback(), portOf(*server)});
    std::string text = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(client, asio::buffer(text));
    ASSERT_EQ(request.wait_for(30s), std::future_status::ready) << "the request never arrived";
    ASSERT_EQ(server->requestCount(c.path), 1);
    // The client stays connected until after the server is gone.
    EXPECT_TRUE(endsWithin(std::move(server), 60s)) << "the server still waits for its client";
  }
}

}  // namespace
}  // namespace velk::test
