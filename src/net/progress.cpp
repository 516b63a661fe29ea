/*
 * Draws a one-line progress display that is rewritten in place as bytes arrive. The constructor
 * asks for the total with a HEAD request, add redraws after a piece, and finish ends the line.
 * Switched off, none of them writes and no request is made.
 */
#include "net/progress.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "net/http.h"

namespace velk::net {
namespace {

std::string mib(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

}  // namespace

std::string ProgressLine(std::string_view label, std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return fmt::format("{}: {} received", label, mib(received));
  constexpr int kWidth = 30;
  // A server may send more than it announced; without the cap kWidth - filled would go negative. 5
  // of 10 MiB gives 15 marks and 50%.
  std::uint64_t shown = std::min(received, *total);
  auto filled = static_cast<int>(shown * kWidth / *total);
  auto percent = static_cast<int>(shown * 100 / *total);
  return fmt::format("{}: [{}{}] {:3}% {} of {}", label, std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(kWidth - filled), '-'), percent, mib(shown), mib(*total));
}

// A server that does not answer HEAD leaves only the amount received to show.
std::optional<std::uint64_t> ContentLength(const std::string& url) {
  Request req;
  req.method = "HEAD";
  req.url = url;
  req.timeout = std::chrono::seconds(30);
  auto resp = Do(req);
  if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
  auto it = resp->headers.find("content-length");
  if (it == resp->headers.end()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), n);
  // The whole value has to be a number, so repeated headers joined as "12, 12" are refused; 0
  // counts as unknown.
  if (ec != std::errc() || end != it->second.data() + it->second.size() || n == 0) return std::nullopt;
  return n;
}

DownloadProgress::DownloadProgress(std::string label, const std::string& url, bool on, Write write)
    : label_(std::move(label)), on_(on), write_(std::move(write)) {
  if (on_) total_ = ContentLength(url);
}

void DownloadProgress::add(std::size_t n) {
  if (!on_) return;
  received_ += n;
  std::string line = ProgressLine(label_, received_, total_);
  // Small pieces often leave the rounded text unchanged, and then nothing is written.
  if (line == last_) return;
  last_ = line;
  write_("\r" + line);
}

void DownloadProgress::finish() {
  if (on_ && !last_.empty()) write_("\n");
  // Once this is empty, a second call writes nothing.
  last_.clear();
}

}  // namespace velk::net
