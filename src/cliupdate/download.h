#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/download.h"
#include "output/console.h"

namespace velk::cliupdate {

inline constexpr std::chrono::seconds kDownloadTimeout{300};
inline constexpr std::uint64_t kMaxUpdateBytes = 256ull << 20;
// The name of a download in progress: this, then a random part.
inline constexpr std::string_view kTempPrefix = ".velk-update-";

struct DownloadLimits {
  std::chrono::milliseconds timeout = kDownloadTimeout;
  std::uint64_t maxBytes = kMaxUpdateBytes;
};

// Saves the release file at url as a new executable file in dir, named
// kTempPrefix and a random part, beside the program it is to replace. A body
// longer than the limit is refused rather than kept cut short; with sha256
// given (lower-case hex), other bytes are refused too. On failure nothing is
// left; the file returned is removed when it goes unless installed. The
// progress is drawn on io when standard error is a terminal.
base::Result<net::Downloaded> downloadUpdate(const std::string& url, const std::string& dir, const std::string& sha256,
                                             const DownloadLimits& limits, const output::Console& io);

}  // namespace velk::cliupdate
