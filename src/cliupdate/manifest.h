#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "output/console.h"

namespace velk::cliupdate {

// The release manifest the release server publishes beside the release files.
struct Manifest {
  std::string Version;
  std::int64_t Build = 0;  // below 1: the release has no build number
  std::string VersionLabel;
  std::string UpdatedAt;
  std::map<std::string, std::string> Downloads;  // platform key to URL
  // Platform key to the lower-case hex SHA-256 of that release file; a
  // download for a listed platform must match its digest.
  std::map<std::string, std::string> Sha256;
  // The document's "sha256" was not an object of strings. The digests are
  // our own addition to the format, so such a manifest still loads, as one
  // that lists none.
  bool Sha256Ignored = false;

  std::string Label() const;
};

// One warning for each part of the manifest that was left out.
void WarnAboutManifest(const Manifest& m, const output::Console& io);

inline constexpr std::chrono::seconds kManifestTimeout{30};
inline constexpr std::size_t kManifestMaxBytes = 1 << 20;

// The manifest URL built into the program.
std::string defaultManifestURL();

// The running build's platform key, e.g. "linux_amd64".
std::string platformKey();
// The key of the programs this machine runs, which a downloaded update must
// be: the same as platformKey() except in the Linux build that takes the
// macOS branches, whose downloads are still Linux programs.
std::string executableKey();

// The manifest at the override URL (the built-in one when the override is
// blank), decoded and checked for a version.
base::Result<Manifest> FetchManifest(const std::string& urlOverride);

// Decodes a manifest document; the texts are JSON decoding errors.
base::Result<Manifest> decodeManifest(std::string_view content);

// The release file URL for this platform: under VELK_CLI_RELEASE_BASE_URL
// when that is set, else the manifest's downloads entry.
base::Result<std::string> DownloadURL(const Manifest& m);
// The same with the platform key and the release base URL as parameters.
base::Result<std::string> downloadURLFor(const Manifest& m, const std::string& key, const std::string& releaseBase);

// A URL that names the "latest" release is pointed at the labelled one.
std::string versionedDownloadURL(const std::string& url, const std::string& label);

base::Result<std::string> artifactFilename(const std::string& key);

}  // namespace velk::cliupdate
