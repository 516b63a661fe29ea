#include "cliupdate/update.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cliupdate/binary.h"
#include "cliupdate/internal.h"
#include "cliupdate/managed.h"
#include "cliupdate/manifest.h"
#include "cliupdate/version.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "executil/signals.h"
#include "output/console.h"
#include "platform/env.h"

namespace velk::cliupdate {
namespace {

base::Result<std::string> targetOf(const UpdateOptions& opts) {
  if (!opts.target.empty()) return opts.target;
  return runningProgram();
}

// Downloads of earlier runs that ended without cleaning up (killed, or the
// machine went down). A download in progress writes its file continuously
// and ends within the download time limit, so an older one is nobody's.
void removeStaleDownloads(const std::string& dir) {
  std::error_code ec;
  auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(base::fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = base::fromFsPath(it->path().filename());
    if (!name.starts_with(kTempPrefix) || !it->is_regular_file(ec)) continue;
    auto written = it->last_write_time(ec);
    if (!ec && now - written > kStaleDownloadAge) base::removeFile(base::fromFsPath(it->path()));
    ec.clear();
  }
}

// The download's answer to --version: its standard output, bounded in time
// and size, the other streams kept away from the user's terminal.
base::Result<std::string> runVersion(const std::string& program, std::chrono::milliseconds timeout,
                                     std::size_t maxOut) {
  executil::Options o;
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::discard;
  o.timeout = timeout;
  o.maxCapture = maxOut;
  auto run = executil::Run(program, {"--version"}, o);
  if (!run) return base::fail(run.error());
  if (run->timedOut)
    return base::fail("no answer to --version within {}", base::durationText(timeout, base::DurationStyle::compact));
  if (run->overflowed) return base::fail("more than {} bytes of answer to --version", maxOut);
  if (run->signaled) return base::fail("ended by signal {}", run->status - 128);
  if (run->status != 0) return base::fail("{}", executil::ExitText(*run));
  return std::move(run->out);
}

// The download must be a program for this platform that runs and names
// exactly the release the manifest announced.
base::Result<void> verifyProgram(const std::string& path, const std::string& key, const std::string& label,
                                 std::chrono::milliseconds timeout) {
  std::string head(4096, '\0');
  std::ifstream in(base::fsPath(path), std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  auto built = binaryPlatform(head);
  if (!built) return base::fail("downloaded update is not a program for {}", key);
  if (!runsOn(*built, key)) return base::fail("downloaded update is built for {}, not {}", *built, key);
  auto out = runVersion(path, timeout, 4096);
  if (!out) return base::fail(base::wrap(out.error(), "downloaded update does not run"));
  std::string reported(base::trimSpace(*out));
  std::string expected = "velk version " + label;
  if (reported != expected) {
    return base::fail("downloaded update reports {} instead of {}", base::quote(reported), base::quote(expected));
  }
  return base::ok();
}

base::Result<void> linkOrCopy(const std::string& existing, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_hard_link(base::fsPath(existing), base::fsPath(name), ec);
  if (!ec) return base::ok();
  // A file system without hard links still takes a copy.
  std::error_code copied;
  if (ec != std::errc::file_exists && std::filesystem::copy_file(base::fsPath(existing), base::fsPath(name), copied)) {
    return base::ok();
  }
  return base::fail("link {} {}: {}", existing, name, ec.message());
}

}  // namespace

FileOps systemFileOps() { return FileOps{base::replaceByRename, linkOrCopy, base::removeFile}; }

base::Result<void> replaceProgram(const std::string& fresh, const std::string& target, RunningFile running,
                                  const FileOps& ops) {
  std::string backup = target + ".old";
  ops.remove(backup);
  if (running == RunningFile::replaceable) {
    if (auto r = ops.link(target, backup); !r) return base::fail(base::wrap(r.error(), "backup current binary"));
    if (auto r = ops.rename(fresh, target); !r) {
      ops.remove(backup);
      return base::fail(base::wrap(r.error(), "install update"));
    }
  } else {
    // The running file can only be moved away: the path is empty from here
    // until the next rename, which is why the caller holds the signals.
    if (auto r = ops.rename(target, backup); !r) return base::fail(base::wrap(r.error(), "backup current binary"));
    if (auto r = ops.rename(fresh, target); !r) {
      (void)ops.rename(backup, target);
      return base::fail(base::wrap(r.error(), "install update"));
    }
  }
  // A program still running from the backup (Windows) keeps it; the next
  // update removes it before it renames the target.
  ops.remove(backup);
  return base::ok();
}

base::Result<void> installHeld(net::Downloaded fresh, const std::string& target, RunningFile running,
                               const FileOps& ops, const CheckFn& check, const std::function<void()>& installed) {
  executil::SignalHold hold;
  auto r = check ? check(fresh.path()) : base::ok();
  // An interrupt during the check means: no update.
  if (executil::InterruptPending()) r = base::fail("update interrupted");
  if (r) r = replaceProgram(fresh.path(), target, running, ops);
  if (r) {
    fresh.release();
    if (installed) installed();
  } else {
    // Now: a held signal ends the program without running destructors.
    base::removeFile(fresh.path());
    fresh.release();
  }
  return hold.endIfInterrupted(r);
}

base::Result<void> updateWith(const std::string& version, const std::string& build, const std::string& urlOverride,
                              const UpdateOptions& opts, const output::Console& io) {
  // A file a package manager installed is that manager's to replace:
  // nothing is fetched, nothing changes.
  auto resolved = targetOf(opts);
  if (!resolved) return base::fail(resolved.error());
  if (auto manager = packageManagerOf(*resolved)) return base::refuse(1, "{}", managedRefusal(*manager));
  auto checked = Check(version, build, urlOverride);
  if (!checked) return base::fail(checked.error().error);
  const Manifest& m = checked->manifest;
  WarnAboutManifest(m, io);
  if (!checked->newer) {
    // Leftovers of an interrupted update go even when there is nothing to do.
    removeStaleDownloads(base::dirName(*resolved));
    io.ok("velk CLI is already up to date ({}).", CurrentVersion{version, build}.Label());
    return base::ok();
  }
  std::string key = opts.platformKey.empty() ? platformKey() : opts.platformKey;
  auto url = downloadURLFor(m, key, opts.releaseBase);
  if (!url) return base::fail(url.error());
  auto listed = m.Sha256.find(key);
  std::string want = listed == m.Sha256.end() ? "" : base::toLower(base::trimSpace(listed->second));

  std::string target = *resolved;
  std::string dir = base::dirName(target);
  removeStaleDownloads(dir);

  if (want.empty()) io.info("The manifest lists no sha256 for {}; the download is checked by running it.", key);
  io.info("Downloading velk {} from {}...", base::escapeControls(m.Label()), base::escapeControls(*url));
  // Whatever happens from here, the download is either installed or gone.
  auto file = downloadUpdate(*url, dir, want, opts.limits, io);
  if (!file) return base::fail(file.error());
  FileOps ops = systemFileOps();
  if (opts.rename) ops.rename = opts.rename;
  std::string runsAs = opts.platformKey.empty() ? executableKey() : opts.platformKey;
  auto check = [&](const std::string& path) { return verifyProgram(path, runsAs, m.Label(), opts.versionTimeout); };
  return installHeld(std::move(*file), target, kRunningFile, ops, check,
                     [&] { io.ok("Updated velk CLI to {}.", base::escapeControls(m.Label())); });
}

base::Result<void> UpdateNow(const std::string& version, const std::string& build, const std::string& urlOverride,
                             const output::Console& io) {
  UpdateOptions opts;
  opts.releaseBase = platform::GetEnvOr("VELK_CLI_RELEASE_BASE_URL");
  return updateWith(version, build, urlOverride, opts, io);
}

}  // namespace velk::cliupdate
