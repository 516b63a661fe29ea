#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::test {

// A release server on an ephemeral 127.0.0.1 port for the self-update tests:
// fixed answers by path, bodies of any size generated on the fly, requests
// that wait for each other, and a log of what was asked. Each connection is
// served on its own thread and closed after one answer; the destructor ends
// them all. Unknown paths get 404.
class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(const std::string& path) const;

  void serve(const std::string& path, int status, std::string body);
  // A 200 answer of `size` bytes, written in pieces, so large downloads
  // cost no memory here.
  void serveGenerated(const std::string& path, std::uint64_t size);
  // Requests for path are answered only once `count` of them have arrived,
  // or when the wait passes, whichever comes first.
  void holdUntil(const std::string& path, int count, std::chrono::milliseconds wait);
  // Runs on the serving thread when a request arrives, before it is answered.
  void onRequest(std::function<void(const std::string& path)> fn);

  int requestCount(const std::string& path) const;
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velk::test
