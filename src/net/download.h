#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "executil/signals.h"

// The one verified download: the body streams into a partial file that only
// this run writes, is hashed on the way, and becomes a complete file with its
// final mode only once every byte arrived, within the limits, with the
// expected digest. Whatever fails, the partial file is gone; a signal that
// ends the program (a console event on Windows) removes it too, and so does
// one that comes while the complete file waits to be installed. So nobody
// ever runs half a program.
namespace velk::net {

// Opens the partial file under the caller's naming rule when the first byte
// arrives (or at the end, for an empty body).
using OpenPartial = std::function<base::Result<base::NewFile>()>;

enum class AcceptStatus {
  ok_only,      // 200
  any_success,  // 2xx
};

struct DownloadRequest {
  std::string url;
  std::optional<std::chrono::milliseconds> timeout;  // overall limit; none: only the connect and idle limits
  std::uint64_t maxBytes = 0;                        // 0: no limit
  AcceptStatus accept = AcceptStatus::any_success;
  std::string sha256;  // expected, lower-case hex; empty: not checked
  int mode = 0755;     // of the complete file
  OpenPartial openPartial;
  std::function<void(std::size_t)> progress;  // the size of each piece received
};

// Why a download failed, for the caller to say in its own words.
struct DownloadFailure {
  enum class Stage {
    open,       // cause: the partial file could not be opened (nothing was created)
    write,      // cause: writing to it failed
    too_large,  // the body passed maxBytes; nothing was kept
    transfer,   // cause: the transfer's error
    status,     // cause: "HTTP <status>", kind http_status, code the status
    digest,     // got: the SHA-256 of what arrived
    mode,       // cause: the final mode could not be set
    close,      // cause: closing the file failed
  } stage;
  base::Error cause;
  std::string got;
};

// The complete, checked file at the partial file's path. It is removed when
// this goes, or when a signal ends the program first, unless it was installed
// or released.
class Downloaded {
 public:
  Downloaded(std::string path, std::string sha256, std::uint64_t size,
             std::unique_ptr<executil::RemoveOnSignal> removeOnSignal = nullptr);
  Downloaded(Downloaded&& other) noexcept;
  Downloaded& operator=(Downloaded&&) = delete;
  Downloaded(const Downloaded&) = delete;
  Downloaded& operator=(const Downloaded&) = delete;
  ~Downloaded();

  const std::string& path() const { return path_; }
  const std::string& sha256() const { return sha256_; }
  std::uint64_t size() const { return size_; }

  // Renames the file over dest ("rename <path> <dest>: <reason>").
  base::Result<void> installAs(const std::string& dest);
  // The caller has moved the file away itself: it is no longer removed.
  void release();

 private:
  std::string path_;
  std::string sha256_;
  std::uint64_t size_ = 0;
  std::unique_ptr<executil::RemoveOnSignal> removeOnSignal_;
};

std::expected<Downloaded, DownloadFailure> Download(const DownloadRequest& req);

}  // namespace velk::net
