#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::cliupdate {

inline constexpr std::chrono::seconds kDownloadTimeout{300};
inline constexpr std::uint64_t kMaxUpdateBytes = 256ull << 20;
// The name of a download in progress: this, then a random part.
inline constexpr std::string_view kTempPrefix = ".velk-update-";

struct DownloadLimits {
  std::chrono::milliseconds timeout = kDownloadTimeout;
  std::uint64_t maxBytes = kMaxUpdateBytes;
};

// A release file saved beside the program it is to replace.
struct DownloadedFile {
  std::string tempPath;  // ".velk-update-" and a random part; the caller removes or renames it
  std::string sha256;    // lower-case hex digest of the saved bytes
  std::uint64_t size = 0;
};

// Streams the release file at url into a new temporary file in dir, hashing
// it on the way, and marks it executable. A body longer than the limit is
// refused rather than kept cut short. On failure no temporary file is left;
// on success an interrupt signal still removes it until the caller disarms
// that (detail::disarmRemoveOnSignal) once it is renamed or removed.
base::Result<DownloadedFile> downloadUpdate(const std::string& url, const std::string& dir,
                                            const DownloadLimits& limits = {});

}  // namespace velk::cliupdate
