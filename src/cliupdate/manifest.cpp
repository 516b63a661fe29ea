#include "cliupdate/manifest.h"

#include <nlohmann/json.hpp>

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
namespace {

const char* jsonTypeName(const nlohmann::ordered_json& v) {
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// A string-to-string object under a top-level key, matched the way the other
// fields are (exactly, or else ignoring letter case); null leaves it empty.
base::Result<void> readStringMap(const nlohmann::ordered_json& doc, std::string_view key,
                                 std::map<std::string, std::string>& out) {
  if (!doc.is_object()) return base::ok();
  const nlohmann::ordered_json* found = nullptr;
  std::string name(key);
  for (const auto& [k, v] : doc.items()) {
    if (k == key) {
      found = &v;
      name = k;
    } else if (found == nullptr && base::equalFold(k, key)) {
      found = &v;
      name = k;
    }
  }
  if (found == nullptr || found->is_null()) return base::ok();
  if (!found->is_object()) {
    return base::fail("json: cannot unmarshal {} into field {} of type map[string]string", jsonTypeName(*found), key);
  }
  for (const auto& [k, v] : found->items()) {
    if (v.is_null()) {
      out[k] = "";
      continue;
    }
    if (!v.is_string()) {
      return base::fail("json: cannot unmarshal {} into field {}.{} of type string", jsonTypeName(v), key, k);
    }
    out[k] = v.get<std::string>();
  }
  return base::ok();
}

}  // namespace

std::string defaultManifestURL() { return "https://" VELK_RELEASE_HOST "/velk-cli-version.json"; }

namespace {

std::string cpuSuffix() {
#if defined(__x86_64__) || defined(_M_X64)
  return "_amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "_arm64";
#else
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
  auto m = base::json::decode<Manifest>(content, [](base::json::ObjectReader& r, Manifest& out) {
    r.field("version", out.Version);
    r.field("build", out.Build);
    r.field("version_label", out.VersionLabel);
    r.field("updated_at", out.UpdatedAt);
  });
  if (!m) return m;
  // The document is valid JSON by now; only the objects of strings are left.
  auto doc = nlohmann::ordered_json::parse(content, nullptr, false);
  if (doc.is_discarded()) return base::fail("invalid JSON");
  if (auto r = readStringMap(doc, "downloads", m->Downloads); !r) return base::fail(r.error());
  if (!readStringMap(doc, "sha256", m->Sha256)) {
    m->Sha256.clear();
    m->Sha256Ignored = true;
  }
  return m;
}

void warnAboutManifest(const Manifest& m, const output::Console& io) {
  if (m.Sha256Ignored) io.warn("release manifest: ignoring a \"sha256\" that is not an object of strings");
}

base::Result<Manifest> FetchManifest(const std::string& urlOverride) {
  std::string url = base::trimSpace(urlOverride).empty() ? defaultManifestURL() : urlOverride;
  net::Request req;
  req.url = url;
  req.timeout = kManifestTimeout;
  req.maxBody = kManifestMaxBytes;
  req.overLimit = net::OverLimit::truncate;
  auto resp = net::Do(req);
  if (!resp) return base::fail(base::wrap(resp.error(), "fetch manifest"));
  if (resp->status != 200) {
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
  if (url.find("/" + label + "/") != std::string::npos) return url;
  auto at = url.find("/latest/");
  if (at == std::string::npos) return url;
  return url.substr(0, at) + "/" + label + "/" + url.substr(at + std::string_view("/latest/").size());
}

base::Result<std::string> downloadURLFor(const Manifest& m, const std::string& key, const std::string& releaseBase) {
  std::string label(base::trimSpace(m.Label()));
  if (label.empty()) return base::fail("manifest missing version label");
  std::string_view base = base::trimSpace(releaseBase);
  if (!base.empty()) {
    if (base.ends_with('/')) base.remove_suffix(1);
    auto file = artifactFilename(key);
    if (!file) return base::fail(file.error());
    return fmt::format("{}/{}/{}", base, label, *file);
  }
  auto it = m.Downloads.find(key);
  std::string entry = it == m.Downloads.end() ? "" : std::string(base::trimSpace(it->second));
  if (entry.empty()) return base::fail("no download URL for platform {}", key);
  return versionedDownloadURL(entry, label);
}

base::Result<std::string> DownloadURL(const Manifest& m) {
  return downloadURLFor(m, platformKey(), platform::getEnvOr("VELK_CLI_RELEASE_BASE_URL"));
}

}  // namespace velk::cliupdate
