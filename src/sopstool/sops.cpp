/*
 * Finds a usable sops program and, when there is none, installs the pinned release into the
 * program's own tools directory. A lookup tries PATH and then the managed copy; the Ensure and
 * Install functions start with it and repeat it after installing. An installation fetches the
 * checksums, picks the digest for the release file, and only then downloads the program. The bytes
 * go to a claimed partial file beside the target, which is put in place once the download has
 * succeeded.
 */
#include "sopstool/sops.h"

#include <charconv>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/crypto.h"
#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/prompt.h"
#include "net/download.h"
#include "net/http.h"
#include "net/progress.h"
#include "output/console.h"
#include "platform/env.h"
#include "platform/platform.h"
#include "sopstool/sops_internal.h"

namespace velk::sopstool {
namespace fs = std::filesystem;

namespace {

// The checksums file is a few lines; anything larger is not one.
constexpr std::size_t kMaxChecksumsBytes = 1 << 20;

// A SHA-256 is 32 bytes, so exactly 64 hex digits in either case; 63 or 65 characters are refused.
bool isHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string osLabel(std::string_view os) {
  if (os == "windows") return "Windows";
  if (os == "linux") return "Linux";
  if (os == "darwin") return "macOS";
  return std::string(os);
}

// Holds the claim on a partial download for as long as the download runs.
class ClaimGuard {
 public:
  ClaimGuard() = default;
  ~ClaimGuard() { release(); }
  ClaimGuard(const ClaimGuard&) = delete;
  ClaimGuard& operator=(const ClaimGuard&) = delete;
  base::Result<base::NewFile> claim(const std::string& path) {
    auto r = claimDownload(path);
    // Only a successful claim is recorded. releaseDownloadClaim takes no path, so releasing after
    // a failed claim would not be tied to this download.
    held_ = r.has_value();
    return r;
  }
  void release() {
    if (held_) releaseDownloadClaim();
    // Cleared so that an explicit release followed by the destructor gives the claim up once.
    held_ = false;
  }

 private:
  bool held_ = false;
};

// A managed copy that a failed install left empty, or that lost its execute
// permission, would only fail once sops is run: it counts as missing, so the
// next install replaces it.
bool isUsableProgram(const std::string& path) {
  std::error_code ec;
  auto p = base::fsPath(path);
  if (!fs::is_regular_file(p, ec)) return false;
  auto size = fs::file_size(p, ec);
  // On failure file_size returns the largest possible value, not 0, so the error code has to be
  // tested as well as the size.
  if (ec || size == 0) return false;
#ifdef _WIN32
  // Windows has no execute permission bit to test, so a non-empty regular file is enough.
  return true;
#else
  return ::access(path.c_str(), X_OK) == 0;
#endif
}

// The body of a GET streamed into dest + ".download", and renamed over dest
// only when the answer was complete, successful and (when a digest is
// expected) the expected bytes. Only a partial file this run claimed is
// removed: another run may be writing it.
base::Result<void> download(const std::string& url, const std::string& dest, const std::string* expectedSha256,
                            const std::string& label, const output::Console& io) {
  const std::string tmp = dest + ".download";
  // Leftovers go before this run makes its own claim; a partial file held by a running process is
  // left alone.
  removeStaleDownload(dest);
  ClaimGuard claim;
  net::DownloadProgress progress("sops", url, executil::IsInteractiveTerminal(stderr), io.err);

  net::DownloadRequest req;
  req.url = url;
  req.accept = net::AcceptStatus::any_success;
  // When no digest is expected, as from downloadFile, req.sha256 keeps its default and the digest
  // is not set for checking.
  if (expectedSha256 != nullptr) req.sha256 = base::toLower(*expectedSha256);
  req.mode = 0755;
  req.openPartial = [&] { return claim.claim(tmp); };
  req.progress = [&](std::size_t n) { progress.add(n); };
  // file is declared after claim and so destroyed before it: the claim still holds during
  // installAs and while the partial file is being cleaned up.
  auto file = net::Download(req);
  progress.finish();
  if (file) return file->installAs(dest);

  using Stage = net::DownloadFailure::Stage;
  const net::DownloadFailure& f = file.error();
  // Transfer and status failures gain the URL, and a digest mismatch gets its own text with both
  // sums. The remaining stages leave the switch and return their cause unchanged.
  switch (f.stage) {
    case Stage::transfer:
    case Stage::status: return base::fail(base::wrap(f.cause, "download {}", url));
    case Stage::digest:
      return base::fail("verify {}: SHA-256 {} does not match the release checksum {}; the download was discarded",
                        label, f.got, req.sha256);
    case Stage::too_large:
    case Stage::open:
    case Stage::write:
    case Stage::mode:
    case Stage::close: break;
  }
  return base::fail(f.cause);
}

base::Result<std::string> fetchChecksums(const std::string& url) {
  net::Request req;
  req.url = url;
  // The limit is 1 << 20, or 1048576 bytes.
  req.maxBody = kMaxChecksumsBytes;
  auto resp = net::Do(req);
  if (!resp) return base::fail(base::wrap(resp.error(), "download {}", url));
  // Only 200 to 299 counts as success. Anything else, such as 404, becomes an error that carries
  // the status for callers to inspect.
  if (resp->status < 200 || resp->status > 299) {
    return base::fail(base::Error{fmt::format("download {}: HTTP {}", url, resp->status), base::ErrorKind::http_status,
                                  resp->status});
  }
  return std::move(resp->body);
}

}  // namespace

std::string sopsReleaseFileFor(std::string_view os, std::string_view arch) {
  // linux with arm64 gives sops-v3.9.4.linux.arm64, windows with amd64 gives sops-v3.9.4.exe, and
  // windows with arm64 gives an empty name.
  if (os == "windows") return arch == "amd64" ? fmt::format("sops-v{}.exe", kPinnedSopsVersion) : "";
  if (os != "linux" && os != "darwin") return "";
  if (arch != "amd64" && arch != "arm64") return "";
  return fmt::format("sops-v{}.{}.{}", kPinnedSopsVersion, os, arch);
}

std::string sopsChecksumsFile() { return fmt::format("sops-v{}.checksums.txt", kPinnedSopsVersion); }

std::string hostOS() {
  std::string name = platform::Name();
  return name == "win32" ? "windows" : name;
}

// Decided when the program is built, so an amd64 build run under emulation still answers amd64.
// The answers 386, arm and unknown have no release file in sopsReleaseFileFor.
std::string hostArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string sopsDownloadBase() {
  // An override set to an empty string counts as unset. Trailing slashes are stripped below
  // because sopsReleaseURL puts its own slash after the base.
  std::string base = platform::GetEnvOr(kSopsDownloadBaseEnv);
  if (base.empty()) base = VELK_SOPS_DOWNLOAD_BASE;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string sopsReleaseURL(std::string_view base, std::string_view file) {
  return fmt::format("{}/getsops/sops/releases/download/v{}/{}", base, kPinnedSopsVersion, file);
}

std::optional<std::string> findChecksum(std::string_view checksums, std::string_view fileName) {
  for (const auto& line : base::splitLines(checksums)) {
    auto f = base::fields(line);
    // Blank lines and lines without exactly two fields are skipped, not treated as errors.
    if (f.size() != 2) continue;
    std::string_view name = f[1];
    if (name.starts_with('*')) name.remove_prefix(1);
    if (name != fileName) continue;
    // The first line with the right name decides: a malformed digest there ends the search, and
    // later lines are not tried.
    if (!isHexDigest(f[0])) return std::nullopt;
    return base::toLower(f[0]);
  }
  return std::nullopt;
}

base::Result<std::string> managedDirFor(platform::DirRules rules, const platform::EnvLookup& env) {
  auto data = platform::DataDirFor(rules, env);
  if (!data) return base::fail(data.error());
  // The separator style follows the rules passed in, not the system this was built for, so Windows
  // paths can be computed anywhere.
  auto style = rules == platform::DirRules::windows ? base::PathStyle::windows : base::PathStyle::posix;
  return base::joinPath({*data, "velk", "tools"}, style);
}

std::string planTextFor(std::string_view os, std::string_view arch, std::string_view dir, std::string_view home) {
  std::string shown(dir);
  // With home /home/u, /home/u/x is shown as ~/x, while /home/u2/x stays whole because the
  // character after the prefix is 2, not a slash. The size test keeps that index in range, and a
  // dir equal to home is also shown in full.
  if (!home.empty() && dir.size() > home.size() && dir.starts_with(home) && dir[home.size()] == '/') {
    shown = "~" + std::string(dir.substr(home.size()));
  }
  return fmt::format("download sops {} for {} ({}) into {}", kPinnedSopsVersion, osLabel(os), arch, shown);
}

std::string sopsProgressLine(std::uint64_t received, std::optional<std::uint64_t> total) {
  return net::ProgressLine("sops", received, total);
}

base::Result<std::string> ManagedDir() { return managedDirFor(hostDirRules(), platform::GetEnv); }

base::Result<std::string> EnsureManagedDir() {
  auto dir = ManagedDir();
  if (!dir) return dir;
  if (auto r = base::makeDirs(*dir, 0755); !r) return base::fail(base::wrap(r.error(), "create tools dir {}", *dir));
  return dir;
}

base::Result<std::string> ManagedSopsPath() {
  auto dir = ManagedDir();
  if (!dir) return dir;
  return base::joinPath({*dir, managedSopsName()});
}

base::Result<std::string> ResolveSopsPath() {
  // A sops on PATH wins over the managed copy, and its version is not compared with the pinned
  // one.
  if (auto onPath = executil::LookPath("sops")) return *onPath;
  auto managed = ManagedSopsPath();
  if (!managed) return managed;
  if (isUsableProgram(*managed)) return *managed;
  return base::fail("sops not found");
}

base::Result<void> EnsureSops(bool offer, const output::Console& io) {
  return EnsureSops(offer, executil::ProcessPrompter(), io);
}

base::Result<void> EnsureSops(bool offer, const executil::Prompter& prompter, const output::Console& io) {
  // The order matters: an available sops succeeds without output or a question, and both refusals
  // return before anything is printed or asked.
  if (ResolveSopsPath()) return base::ok();
  if (!offer) {
    return base::fail("tool 'sops' is required but not installed ({}); run: velk tools ensure-sops",
                      installPlanDescription());
  }
  if (!prompter.canPrompt()) {
    return base::fail("tool 'sops' is required but not installed ({}); run in a terminal: velk tools ensure-sops",
                      installPlanDescription());
  }
  io.warn("Tool 'sops' is required for GitOps secrets but was not found.");
  io.info("Install method: {}", installPlanDescription());
  auto yes = prompter.askYesNo("Install sops now?", io);
  // A failed read of the answer is reported separately from a plain no; neither installs anything.
  if (!yes) return base::fail(base::wrap(yes.error(), "read confirmation"));
  if (!*yes) return base::fail("sops is required; installation declined");
  return finishSopsInstall(io);
}

base::Result<void> InstallSopsIfMissing(const output::Console& io) {
  // Unlike EnsureSops, this installs without asking, so the caller must already have consent.
  if (ResolveSopsPath()) return base::ok();
  io.info("Installing missing tool: sops ({})", installPlanDescription());
  return finishSopsInstall(io);
}

base::Result<void> finishSopsInstall(const output::Console& io) {
  if (auto r = InstallSops(io); !r) return r;
  // Looked up again because a successful InstallSops does not by itself show that a usable program
  // can be found.
  if (auto path = ResolveSopsPath(); !path) {
    return base::fail(base::wrap(path.error(), "sops still not available after install"));
  }
  io.ok("sops is ready.");
  return base::ok();
}

void RemoveStaleSopsDownloads() {
  // Without a managed path there is nothing to clean, and that error is dropped.
  if (auto managed = ManagedSopsPath()) removeStaleDownload(*managed);
}

base::Result<void> downloadFile(const std::string& url, const std::string& dest, const output::Console& io) {
  return download(url, dest, nullptr, base::baseName(dest), io);
}

base::Result<void> downloadVerified(const std::string& url, const std::string& dest, const std::string& expectedSha256,
                                    const std::string& label, const output::Console& io) {
  return download(url, dest, &expectedSha256, label, io);
}

base::Result<void> installSopsRelease(const std::string& fileName, const output::Console& io) {
  auto dir = EnsureManagedDir();
  if (!dir) return base::fail(dir.error());
  // The checksums come first, so nothing unverifiable is downloaded at all.
  const std::string base = sopsDownloadBase();
  // Checksums and program come from the same base, so a mirror has to serve both files.
  auto sums = fetchChecksums(sopsReleaseURL(base, sopsChecksumsFile()));
  if (!sums) return base::fail(sums.error());
  auto want = findChecksum(*sums, fileName);
  // Reached both when the file is not listed and when its entry is not a valid digest.
  if (!want) {
    return base::fail("{} lists no SHA-256 for {}; refusing to install an unverified download", sopsChecksumsFile(),
                      fileName);
  }
  // Saved under the managed name, not the release file name, because ManagedSopsPath looks for
  // that one.
  const std::string dest = base::joinPath({*dir, managedSopsName()});
  const std::string url = sopsReleaseURL(base, fileName);
  io.info("Downloading {}", url);
  if (auto r = downloadVerified(url, dest, *want, fileName, io); !r) return r;
  io.info("Installed sops to {}", dest);
  // Only a warning: ResolveSopsPath finds the managed copy without PATH, but the user's own shell
  // does not.
  if (!executil::LookPath("sops")) {
    io.warn("Add {} to your PATH or restart the terminal so `sops` is found globally.", *dir);
  }
  return base::ok();
}

}  // namespace velk::sopstool
