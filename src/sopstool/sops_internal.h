#pragma once

// The pieces of the managed sops tool that only compute, with the system and
// the environment as parameters so every system's rules are tested on every
// build, and the few that differ per system.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/path.h"
#include "output/console.h"
#include "platform/user_dirs.h"

// Where the sops releases are downloaded from unless VELK_CLI_SOPS_DOWNLOAD_BASE
// says otherwise; the build may set another mirror.
#ifndef VELK_SOPS_DOWNLOAD_BASE
#define VELK_SOPS_DOWNLOAD_BASE "https://github.com"
#endif

namespace velk::sopstool {

inline constexpr const char* kSopsDownloadBaseEnv = "VELK_CLI_SOPS_DOWNLOAD_BASE";

// The release file of the pinned version for a system ("windows", "linux",
// "darwin") and architecture ("amd64", "arm64"); empty when sops publishes
// none for it.
std::string sopsReleaseFileFor(std::string_view os, std::string_view arch);
// The release's checksums file, beside the release files.
std::string sopsChecksumsFile();
// This build's system and architecture in the names of the sops releases.
std::string hostOS();
std::string hostArch();

// The download host: the environment's override when set, else the build's.
std::string sopsDownloadBase();
// <base>/getsops/sops/releases/download/v<version>/<file>.
std::string sopsReleaseURL(std::string_view base, std::string_view file);

// The lower-case SHA-256 listed for fileName in a checksums file
// ("<hex>  <name>" lines, "*" before a name read in binary mode); nullopt when
// the file is not listed or its entry is not a SHA-256.
std::optional<std::string> findChecksum(std::string_view checksums, std::string_view fileName);

// <data dir>/velk/tools under the given rules.
base::Result<std::string> managedDirFor(platform::DirRules rules, const platform::EnvLookup& env);

// "download sops <version> for <OS> (<arch>) into <dir>", the home directory
// written as "~".
std::string planTextFor(std::string_view os, std::string_view arch, std::string_view dir, std::string_view home);

// One state of the download progress shown on a terminal: a bar when the
// size is known, the amount received otherwise.
std::string sopsProgressLine(std::uint64_t received, std::optional<std::uint64_t> total);

// The file name of the managed copy on this system ("sops.exe", "sops").
std::string managedSopsName();
// The rules of this system's user directories.
platform::DirRules hostDirRules();

// downloadFile that installs the file only when its SHA-256 equals
// expectedSha256 (lower-case hex); on a mismatch nothing is installed and no
// temporary file is left. label names the file in the refusal.
base::Result<void> downloadVerified(const std::string& url, const std::string& dest, const std::string& expectedSha256,
                                    const std::string& label, const output::Console& io);

// The partial download of a file (dest + ".download") is claimed by the run
// that writes it: created or taken over owner-only and not executable, and
// held by this process, so that another run neither writes into it nor
// removes it. The file returned writes into it; the claim lasts until
// releaseDownloadClaim. One claim at a time.
base::Result<base::NewFile> claimDownload(const std::string& path);
// Gives the claim up; the file itself is left where it is.
void releaseDownloadClaim();
// Removes the partial download of dest unless a running process holds it:
// what a killed run left behind. False when nothing was removed.
bool removeStaleDownload(const std::string& dest);

// Fetches the release's checksums, then downloads fileName from the release
// into the managed directory as managedSopsName(), verified against them.
base::Result<void> installSopsRelease(const std::string& fileName, const output::Console& io);

}  // namespace velk::sopstool
