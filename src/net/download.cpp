/*
 * Fetches a body piece by piece through Do, writing each piece to a partial file and hashing it in
 * the same pass, so nothing is read back for the digest. Inside Download a Partial owns the file;
 * on success keep hands the path and the signal guard to a Downloaded. After the transfer come
 * status, digest, mode and close, in that order, and an early return at any of them leaves the
 * file to the Partial's destructor.
 */
#include "net/download.h"

#include <utility>

#include "base/crypto.h"
#include "executil/signals.h"
#include "net/http.h"

namespace velk::net {
namespace {

// The partial file of one download, removed on every way out but success.
class Partial {
 public:
  explicit Partial(const OpenPartial& open) : open_(open) {}
  ~Partial() { discard(); }
  Partial(const Partial&) = delete;
  Partial& operator=(const Partial&) = delete;

  // Called for each piece and once more after the transfer; only the first successful call opens a
  // file.
  base::Result<void> ensureOpen() {
    if (file_.isOpen()) return base::ok();
    auto f = open_();
    if (!f) return base::fail(f.error());
    file_ = std::move(*f);
    removeOnSignal_ = std::make_unique<executil::RemoveOnSignal>(file_.path());
    return base::ok();
  }
  base::NewFile& file() { return file_; }
  // The file is complete: from now on its owner is a Downloaded.
  Downloaded keep(std::string sha256, std::uint64_t size) {
    kept_ = true;
    return Downloaded(file_.path(), std::move(sha256), size, std::move(removeOnSignal_));
  }

 private:
  void discard() {
    if (kept_ || file_.path().empty()) return;
    (void)file_.close();
    base::removeFile(file_.path());
    // The guard goes last, so a signal that comes during the removal still finds the path
    // registered.
    removeOnSignal_.reset();
  }

  // Refers to the request's callable, so the request must outlive this object.
  const OpenPartial& open_;
  base::NewFile file_;
  std::unique_ptr<executil::RemoveOnSignal> removeOnSignal_;
  bool kept_ = false;
};

bool accepted(AcceptStatus accept, int status) {
  if (accept == AcceptStatus::ok_only) return status == 200;
  return status >= 200 && status <= 299;
}

std::unexpected<DownloadFailure> failed(DownloadFailure::Stage stage, base::Error cause = {}, std::string got = {}) {
  return std::unexpected(DownloadFailure{stage, std::move(cause), std::move(got)});
}

}  // namespace

Downloaded::Downloaded(std::string path, std::string sha256, std::uint64_t size,
                       std::unique_ptr<executil::RemoveOnSignal> removeOnSignal)
    : path_(std::move(path)), sha256_(std::move(sha256)), size_(size), removeOnSignal_(std::move(removeOnSignal)) {}

// The source's path is emptied explicitly, because a moved-from string has no guaranteed value and
// the source's destructor would delete whatever path it still held.
Downloaded::Downloaded(Downloaded&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      sha256_(std::move(other.sha256_)),
      size_(other.size_),
      removeOnSignal_(std::move(other.removeOnSignal_)) {}

Downloaded::~Downloaded() {
  if (path_.empty()) return;
  base::removeFile(path_);
  removeOnSignal_.reset();
}

base::Result<void> Downloaded::installAs(const std::string& dest) {
  // After a failed rename path_ is still set, so the destructor removes the file.
  if (auto r = base::replaceByRename(path_, dest); !r) return r;
  release();
  return base::ok();
}

void Downloaded::release() {
  path_.clear();
  removeOnSignal_.reset();
}

std::expected<Downloaded, DownloadFailure> Download(const DownloadRequest& req) {
  Partial partial(req.openPartial);
  base::Sha256Stream hash;
  std::uint64_t size = 0;
  // Why the body's receiver stopped the transfer; the transfer's own error
  // then says nothing the user needs.
  std::optional<DownloadFailure> stopped;

  Request http;
  http.url = req.url;
  http.timeout = req.timeout;
  http.sink = [&](std::string_view chunk) -> base::Result<void> {
    auto stop = [&](DownloadFailure::Stage stage, base::Error cause) {
      stopped = DownloadFailure{stage, std::move(cause), {}};
      return base::fail("stopped");
    };
    if (auto r = partial.ensureOpen(); !r) return stop(DownloadFailure::Stage::open, r.error());
    // A body over the limit is refused, never kept cut short.
    if (req.maxBytes != 0 && chunk.size() > req.maxBytes - size) return stop(DownloadFailure::Stage::too_large, {});
    if (auto r = partial.file().write(chunk); !r) return stop(DownloadFailure::Stage::write, r.error());
    hash.update(chunk);
    // size never passes a non-zero maxBytes, so maxBytes - size above can't wrap: with a limit of
    // 100 and 90 received, a piece of 10 fits and one of 11 is refused.
    size += chunk.size();
    if (req.progress) req.progress(chunk.size());
    return base::ok();
  };
  auto resp = Do(http);

  // Tested first because the error from Do is then only the placeholder "stopped".
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!resp) return failed(DownloadFailure::Stage::transfer, resp.error());
  // The sink takes the body whatever the status, so an error page has been written by now and goes
  // with the partial file.
  if (!accepted(req.accept, resp->status)) {
    return failed(DownloadFailure::Stage::status,
                  base::Error{fmt::format("HTTP {}", resp->status), base::ErrorKind::http_status, resp->status});
  }
  // An empty body never reached the receiver.
  if (auto r = partial.ensureOpen(); !r) return failed(DownloadFailure::Stage::open, r.error());
  std::string got = hash.hexDigest();
  if (!req.sha256.empty() && got != req.sha256) return failed(DownloadFailure::Stage::digest, {}, got);
  // Runnable only now that it is complete and verified.
  if (auto r = partial.file().setMode(req.mode); !r) return failed(DownloadFailure::Stage::mode, r.error());
  if (auto r = partial.file().close(); !r) return failed(DownloadFailure::Stage::close, r.error());
  return partial.keep(std::move(got), size);
}

}  // namespace velk::net
