/*
 * Fetches the release manifest, decodes it and works out which file to download for a platform.
 * FetchManifest yields a manifest only if it has a version; downloadURLFor then combines its label
 * with a platform key to form the URL. The keys are fixed when the program is compiled, and the
 * same key selects the download entry, the file name and the digest that the updater compares.
 */
#include "cliupdate/manifest.h"

#include "base/json.h"
#include "base/strings.h"
#include "net/http.h"
#include "output/console.h"
#include "platform/env.h"
#include "platform/platform.h"

// The host of the manifest is a build-time choice; the path is fixed.
#ifndef VELK_RELEASE_HOST
#define VELK_RELEASE_HOST "downloads.halcyra.dev"
#endif

namespace velk::cliupdate {

std::string defaultManifestURL() { return "https://" VELK_RELEASE_HOST "/velk-cli-version.json"; }

namespace {

std::string cpuSuffix() {
#if defined(__x86_64__) || defined(_M_X64)
  return "_amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "_arm64";
#else
  // No file name is known for such a key, so artifactFilename rejects it.
  return "_unknown";
#endif
}

}  // namespace

std::string platformKey() {
#if defined(_WIN32)
  return "windows" + cpuSuffix();
#elif VELK_MACOS_BRANCHES
  return "darwin" + cpuSuffix();
#else
  return "linux" + cpuSuffix();
#endif
}

std::string executableKey() {
#if defined(_WIN32)
  return "windows" + cpuSuffix();
#elif defined(__APPLE__)
  return "darwin" + cpuSuffix();
#else
  return "linux" + cpuSuffix();
#endif
}

base::Result<Manifest> decodeManifest(std::string_view content) {
  return base::json::decode<Manifest>(content, [](base::json::ObjectReader& r, Manifest& out) {
    r.field("version", out.Version);
    r.field("build", out.Build);
    r.field("version_label", out.VersionLabel);
    r.field("updated_at", out.UpdatedAt);
    r.field("downloads", out.Downloads);
    r.tolerantField("sha256", out.Sha256, out.Sha256Ignored);
  });
}

void WarnAboutManifest(const Manifest& m, const output::Console& io) {
  if (m.Sha256Ignored) io.warn("release manifest: ignoring a \"sha256\" that is not an object of strings");
}

base::Result<Manifest> FetchManifest(const std::string& urlOverride) {
  // Trimming only decides whether the override is blank; any other override is used exactly as
  // given.
  std::string url = base::trimSpace(urlOverride).empty() ? defaultManifestURL() : urlOverride;
  net::Request req;
  req.url = url;
  req.timeout = kManifestTimeout;
  req.maxBody = kManifestMaxBytes;
  // A body over the limit is cut instead of failing the request, so decodeManifest judges what is
  // left.
  req.overLimit = net::OverLimit::truncate;
  auto resp = net::Do(req);
  if (!resp) return base::fail(base::wrap(resp.error(), "fetch manifest"));
  if (resp->status != 200) {
    // The status travels in the error as well as in its text, so callers can tell an HTTP failure
    // from others.
    base::Error e{fmt::format("fetch manifest: HTTP {}", resp->status), base::ErrorKind::http_status, resp->status};
    return base::fail(e);
  }
  auto m = decodeManifest(resp->body);
  if (!m) return base::fail(base::wrap(m.error(), "parse manifest"));
  if (m->Version.empty()) return base::fail("manifest missing version");
  return m;
}

base::Result<std::string> artifactFilename(const std::string& key) {
  static const std::map<std::string, std::string, std::less<>> kFiles = {
      {"linux_amd64", "velk-linux-amd64"},         {"linux_arm64", "velk-linux-arm64"},
      {"darwin_amd64", "velk-darwin-amd64"},       {"darwin_arm64", "velk-darwin-arm64"},
      {"windows_amd64", "velk-windows-amd64.exe"},
  };
  auto it = kFiles.find(key);
  if (it == kFiles.end()) return base::fail("unsupported platform key {}", key);
  return it->second;
}

std::string versionedDownloadURL(const std::string& url, const std::string& label) {
  // A URL that already has the label as a whole path segment is left alone, even if it also
  // contains /latest/.
  if (url.find("/" + label + "/") != std::string::npos) return url;
  auto at = url.find("/latest/");
  if (at == std::string::npos) return url;
  // With label 1.4.0, .../latest/velk-linux-amd64 becomes .../1.4.0/velk-linux-amd64. Only the
  // first /latest/ is replaced.
  return url.substr(0, at) + "/" + label + "/" + url.substr(at + std::string_view("/latest/").size());
}

base::Result<std::string> downloadURLFor(const Manifest& m, const std::string& key, const std::string& releaseBase) {
  std::string label(base::trimSpace(m.Label()));
  if (label.empty()) return base::fail("manifest missing version label");
  std::string_view base = base::trimSpace(releaseBase);
  if (!base.empty()) {
    // One trailing slash is dropped, because the format below adds its own. The manifest's
    // downloads are not consulted on this route, so the key must be one artifactFilename knows.
    if (base.ends_with('/')) base.remove_suffix(1);
    auto file = artifactFilename(key);
    if (!file) return base::fail(file.error());
    return fmt::format("{}/{}/{}", base, label, *file);
  }
  auto it = m.Downloads.find(key);
  // A blank entry counts as a missing one, so both end in the same error.
  std::string entry = it == m.Downloads.end() ? "" : std::string(base::trimSpace(it->second));
  if (entry.empty()) return base::fail("no download URL for platform {}", key);
  return versionedDownloadURL(entry, label);
}

base::Result<std::string> DownloadURL(const Manifest& m) {
  return downloadURLFor(m, platformKey(), platform::GetEnvOr("VELK_CLI_RELEASE_BASE_URL"));
}

}  // namespace velk::cliupdate
