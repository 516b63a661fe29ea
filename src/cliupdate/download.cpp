/*
 * Downloads a release file into a directory through net::Download and turns its failures into
 * messages about the update. The limits, the digest and the file modes all travel in the request,
 * and the stage reported on failure selects the message.
 */
#include "cliupdate/download.h"

#include <cstdio>

#include "base/file.h"
#include "base/quote.h"
#include "executil/executil.h"
#include "net/progress.h"
#include "output/console.h"

namespace velk::cliupdate {

base::Result<net::Downloaded> downloadUpdate(const std::string& url, const std::string& dir, const std::string& sha256,
                                             const DownloadLimits& limits, const output::Console& io) {
  net::DownloadRequest req;
  req.url = url;
  req.timeout = limits.timeout;
  req.maxBytes = limits.maxBytes;
  req.accept = net::AcceptStatus::ok_only;
  req.sha256 = sha256;
  req.mode = 0755;
  // The partial file is created readable and writable by its owner only; the executable mode is
  // requested separately in req.mode.
  req.openPartial = [&] { return base::createTempIn(dir, kTempPrefix, "", 0600); };
  net::DownloadProgress progress("velk", url, executil::IsInteractiveTerminal(stderr), io.err);
  req.progress = [&](std::size_t n) { progress.add(n); };
  auto file = net::Download(req);
  // Runs before the result is looked at, so the progress display ends on failure as well.
  progress.finish();
  if (file) return std::move(*file);

  using Stage = net::DownloadFailure::Stage;
  const net::DownloadFailure& f = file.error();
  switch (f.stage) {
    case Stage::open: return base::fail(base::wrap(f.cause, "create temp file"));
    case Stage::write: return base::fail(base::wrap(f.cause, "write update"));
    case Stage::too_large:
      return base::fail("download update: release file is larger than {} bytes; refusing a truncated update",
                        limits.maxBytes);
    case Stage::transfer:
    case Stage::status: return base::fail(base::wrap(f.cause, "download update"));
    case Stage::digest: return base::fail("update checksum mismatch for {}", base::escapeControls(url));
    case Stage::mode: return base::fail(base::wrap(f.cause, "chmod update"));
    case Stage::close: return base::fail(base::wrap(f.cause, "close update"));
  }
  // Reached only if the stage matches no case above.
  return base::fail("download update: {}", "unknown failure");
}

}  // namespace velk::cliupdate
