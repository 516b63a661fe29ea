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
  // A 200 answer announcing `size` bytes that sends the first `sent` of
  // them and then nothing more until the server stops: a download that
  // hangs half-way.
  void serveStalling(const std::string& path, std::uint64_t size, std::uint64_t sent);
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

// The content of a release file: a real program for this platform that
// answers --version with "velk version <label>" (tests/probes/release_probe).
std::string releaseProgram(const std::string& label);

// The same bytes with the header's processor changed (x86-64 to arm64 and
// back), as a release built for another CPU looks.
std::string forAnotherCPU(std::string program);

}  // namespace velk::test
