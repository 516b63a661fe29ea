#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/path.h"
#include "executil/executil.h"
#include "output/console.h"
#include "secrets/credentials.h"

// The pieces behind secrets/sops.h: the operations with the sops program
// passed in (so tests run them against a stand-in without the managed-tool
// layer), the pure helpers, and the few calls that differ per system.
namespace velk::secrets {

// Where the operations get the sops program from. The default
// (`sopsExecutable`) offers the installation on io and then resolves the
// program; io must outlive the locator.
using SopsLocator = std::function<base::Result<std::string>()>;
SopsLocator sopsExecutable(const output::Console& io);

// How the operations run sops: where the program comes from, and the OpenBao
// session that each sops run gets for itself. The session never enters the
// process environment, so no other child (editor, git hook) sees the token.
struct Sops {
  SopsLocator locate;
  std::vector<std::string> env{};  // VAULT_ADDR=..., VAULT_TOKEN=..., VAULT_NAMESPACE=...
  std::string openbaoAddr{};       // the session's address, for the patched configuration
};
Sops sopsWithSession(SopsLocator locate, const StoredCredentials& session);

// What every sops run of one operation on one secrets file shares, worked
// out once when the operation first needs it: the program, the sops root
// (each run's working directory), the configuration (the repository's
// .sops.yaml or the patched copy), the file's path below the root with "/"
// between elements, and the session's environment.
struct SopsTarget {
  std::string program;
  std::string root;
  std::string config;
  std::string relativePath;
  std::vector<std::string> env;  // the session (Sops::env), for sops alone
};
// Locates sops, then sopsTargetFor.
base::Result<SopsTarget> prepareSopsTarget(const Sops& sops, const std::string& path);
// With the program already located.
base::Result<SopsTarget> sopsTargetFor(const Sops& sops, std::string program, const std::string& path);

// The arguments of one run: "--config", the configuration, the flags, "--"
// and the file below the root ("--" so that a name starting with "-" is
// never read as a flag). With `input` given, sops reads that file instead
// and is told the secrets file's relative path with --filename-override, so
// the creation rules of .sops.yaml still match as they would for the file
// itself.
std::vector<std::string> sopsArguments(const SopsTarget& target, const std::vector<std::string>& flags,
                                       const std::string& input = {});
// sops's streams are the program's own.
base::Result<void> runSopsOnFile(const SopsTarget& target, const std::vector<std::string>& flags);
// Standard output is returned; a failure carries sops's trimmed standard error.
base::Result<std::string> runSopsOutput(const SopsTarget& target, const std::vector<std::string>& flags);
// The error of a failed captured run.
base::Error collectSopsStderr(const executil::Outcome& outcome);

// The operations behind the public ones of sops.h, with the sops program
// handed in: each works the file's target out at most once, and only when
// it runs sops.
base::Result<void> checkDecrypts(const Sops& sops, const std::string& path);
base::Result<void> rebuildMac(const Sops& sops, const std::string& path);
base::Result<std::string> readDecrypted(const Sops& sops, const std::string& path);
base::Result<void> encryptFile(const Sops& sops, const std::string& path);
base::Result<void> printDecrypted(const Sops& sops, const std::string& path, const output::Console& io);
base::Result<void> editSecretsFile(const Sops& sops, const std::string& path, bool& repaired);

// Their parts, on the target of the file at `path`.
base::Result<std::string> decryptWith(const SopsTarget& target, const std::string& path);
base::Result<void> rebuildMacWith(const SopsTarget& target, const std::string& path);
base::Result<void> encryptWith(const SopsTarget& target, const std::string& path);
// The ciphertext of `copy`, a plain copy of the secrets file at `path` kept
// outside the repository, as sops would write it for `path`. sops's messages
// reach the terminal.
base::Result<std::string> encryptPrivateCopy(const SopsTarget& target, const std::string& path,
                                             const std::string& copy);

// The configuration sops is pointed at for a sops root: the repository's
// .sops.yaml, or the patched copy in the user cache directory.
base::Result<std::string> resolveSopsConfigPath(const std::string& sopsRoot, std::string_view sessionAddr = {});
// The session's address, else VAULT_ADDR, else the stored login's OpenBao
// address, without one trailing "/".
base::Result<std::string> openbaoAddrForSops(std::string_view sessionAddr = {});

// One match of the Transit key entry: the whole match [begin, end), the
// prefix up to the value (indentation, key, colon, blanks) and the value.
struct TransitURIMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view prefix;
  std::string_view value;
};
// The first match at or after `from`.
std::optional<TransitURIMatch> findTransitURI(std::string_view content, std::size_t from = 0);

// File name of the patched copy for a sops root.
std::string sopsConfigCopyName(std::string_view sopsRoot, base::PathStyle style = base::kNativePathStyle);
// The file's path below the sops root with "/" between elements; both paths
// absolute and clean.
std::string sopsRelativePath(std::string_view sopsRoot, std::string_view file,
                             base::PathStyle style = base::kNativePathStyle);

// The editor's words (program first) from EDITOR, VISUAL and whether nano is
// on the search path; empty when the chosen value holds only white space.
struct EditorChoice {
  std::string variable;  // "EDITOR", "VISUAL", or empty for the fallback
  std::string value;
  std::vector<std::string> words;
};
EditorChoice chooseEditor(const std::optional<std::string>& editor, const std::optional<std::string>& visual,
                          bool nanoOnPath);

// Private directories for decrypted copies: "velk-sops-decrypt-*".
inline constexpr std::string_view kPrivateDirPrefix = "velk-sops-decrypt-";
// Edits that could not be encrypted: "velk-sops-edits-*.yaml" beside them.
inline constexpr std::string_view kKeptEditsPrefix = "velk-sops-edits-";
// Inside a private directory: the file its run holds locked while it lives,
// so another run can tell a live directory from one a killed run left.
inline constexpr std::string_view kPrivateDirLock = ".velk-owner.lock";

// The files of the operations (sops_files.cpp), through base/file.

// The system's temporary directory.
base::Result<std::string> systemTempDir();
// Creates path, which must not exist, owner-only, holding content.
base::Result<void> writeNewOwnerOnlyFile(const std::string& path, std::string_view content);
// A new owner-only "<prefix>*.yaml" in `parent` holding content; nothing is
// left behind on failure.
base::Result<std::string> createOwnerOnlyFileIn(const std::string& parent, std::string_view prefix,
                                                std::string_view content);
// Replaces the file at path with content: written to a sibling temporary
// file with the old file's mode and renamed over it, so the path holds the
// old or the new content at every moment. A symbolic link is followed.
base::Result<void> replaceThroughSibling(const std::string& path, std::string_view content);

// The folder for private directories: $XDG_RUNTIME_DIR when `runtimeDir` is
// set and `runtimeDirIsPrivate` (the user's own 0700 directory, in memory),
// else the temporary directory.
std::string choosePrivateParent(const std::optional<std::string>& runtimeDir, bool runtimeDirIsPrivate,
                                const std::string& tempDir);

// Per system (sops_posix.cpp, sops_windows.cpp).

// Where this run's private directories go (choosePrivateParent). A folder in
// which other users may rename or replace entries is refused.
base::Result<std::string> privateDirParent();

// One private directory, held by this run from its creation to its removal.
struct PrivateDirLease {
  std::string path;
  int lockFd = -1;  // the held lock, close-on-exec
  unsigned long long device = 0;
  unsigned long long inode = 0;
};
// A new private (0700) directory named kPrivateDirPrefix and a random string
// in `parent`, its lock held.
base::Result<PrivateDirLease> makePrivateDir(const std::string& parent);
// Fails unless the path is still the directory made: the same one, this
// user's, 0700. Checked before velk reads a copy back or has sops read it.
base::Result<void> checkPrivateDir(const PrivateDirLease& dir);
// Removes the directory (when its path still names it) and drops the lock.
void releasePrivateDir(PrivateDirLease& dir);
// Removes what killed runs left in `parent`: this user's private directories
// whose lock nobody holds, and those without a lock file (and loose decrypted
// files of that name) last changed more than `maxAge` seconds ago.
void removeStalePrivateDirs(const std::string& parent, long long maxAge);

}  // namespace velk::secrets
