#include "cliupdate/download.h"

#include <optional>

#include "base/crypto.h"
#include "cliupdate/internal.h"
#include "net/http.h"

namespace velk::cliupdate {
namespace {

// Why the body's receiver stopped the transfer; the transfer's own error
// then says nothing the user needs.
struct Stopped {
  enum class Why { none, create, write, too_large } why = Why::none;
  base::Error cause;
};

void discard(std::optional<detail::TempFile>& file) {
  if (!file) return;
  (void)detail::closeFile(*file);
  detail::removeFile(file->path);
  detail::disarmRemoveOnSignal();
  file.reset();
}

}  // namespace

base::Result<DownloadedFile> downloadUpdate(const std::string& url, const std::string& dir,
                                            const DownloadLimits& limits) {
  base::Sha256Stream hash;
  std::optional<detail::TempFile> file;
  Stopped stopped;
  std::uint64_t size = 0;

  auto open = [&]() -> base::Result<void> {
    auto f = detail::createTemp(dir, kTempPrefix);
    if (!f) return base::fail(f.error());
    file = std::move(*f);
    // Ctrl+C during a long download must not leave the file behind.
    detail::removeOnSignal(file->path);
    return base::ok();
  };

  net::Request req;
  req.url = url;
  req.timeout = limits.timeout;
  req.sink = [&](std::string_view chunk) -> base::Result<void> {
    auto stop = [&](Stopped::Why why, base::Error cause) {
      stopped = {why, std::move(cause)};
      return base::fail("stopped");
    };
    if (!file) {
      if (auto r = open(); !r) return stop(Stopped::Why::create, r.error());
    }
    if (chunk.size() > limits.maxBytes - size) return stop(Stopped::Why::too_large, {});
    if (auto r = detail::writeAll(*file, chunk); !r) return stop(Stopped::Why::write, r.error());
    hash.update(chunk);
    size += chunk.size();
    return base::ok();
  };
  auto resp = net::Do(req);

  switch (stopped.why) {
    case Stopped::Why::create:
      return base::fail(base::wrap(stopped.cause, "create temp file"));
    case Stopped::Why::write:
      discard(file);
      return base::fail(base::wrap(stopped.cause, "write update"));
    case Stopped::Why::too_large:
      discard(file);
      return base::fail("download update: release file is larger than {} bytes; refusing a truncated update",
                        limits.maxBytes);
    case Stopped::Why::none:
      break;
  }
  if (!resp) {
    discard(file);
    return base::fail(base::wrap(resp.error(), "download update"));
  }
  if (resp->status != 200) {
    discard(file);
    return base::fail(
        base::Error{fmt::format("download update: HTTP {}", resp->status), base::ErrorKind::http_status, resp->status});
  }
  // An empty release file never reached the receiver.
  if (!file) {
    if (auto r = open(); !r) return base::fail(base::wrap(r.error(), "create temp file"));
  }
  if (auto r = detail::makeExecutable(*file); !r) {
    discard(file);
    return base::fail(base::wrap(r.error(), "chmod update"));
  }
  if (auto r = detail::closeFile(*file); !r) {
    detail::removeFile(file->path);
    detail::disarmRemoveOnSignal();
    return base::fail(base::wrap(r.error(), "close update"));
  }
  return DownloadedFile{file->path, hash.hexDigest(), size};
}

}  // namespace velk::cliupdate
