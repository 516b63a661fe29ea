#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The one progress line every program download shows on a terminal.
namespace velk::net {

// "<label>: [#####-----]  42% 3.1 MiB of 7.4 MiB", or "<label>: 3.1 MiB
// received" when the size is unknown.
std::string ProgressLine(std::string_view label, std::uint64_t received, std::optional<std::uint64_t> total);

// The size the server announces for url in answer to HEAD, when it does.
std::optional<std::uint64_t> ContentLength(const std::string& url);

// Redraws the progress line in place through `write` as pieces arrive; off,
// it writes nothing (standard error is not a terminal: logs and pipes get
// only the program's messages).
class DownloadProgress {
 public:
  using Write = std::function<void(std::string_view)>;
  DownloadProgress(std::string label, const std::string& url, bool on, Write write);
  void add(std::size_t n);
  // Ends the line, so the next message starts on a line of its own.
  void finish();

 private:
  std::string label_;
  bool on_;
  Write write_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  std::string last_;
};

}  // namespace velk::net
