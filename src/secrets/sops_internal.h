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

// The pieces behind secrets/sops.h: the operations with the sops program
// passed in (so tests run them against a stand-in without the managed-tool
// layer), the pure helpers, and the few calls that differ per system.
namespace velk::secrets {

// Where the operations get the sops program from. The default
// (`sopsExecutable`) offers the installation on io and then resolves the
// program; io must outlive the locator.
using SopsLocator = std::function<base::Result<std::string>()>;
SopsLocator sopsExecutable(const output::Console& io);

// One run of sops: the program, the sops root as working directory, and
// "--config", the configuration, the flags, "--" and the file relative to the
// root ("--" so that a name starting with "-" is never read as a flag).
struct SopsInvocation {
  std::string program;
  std::string dir;
  std::vector<std::string> args;
};

// With `input` given, sops reads that file instead and is told the secrets
// file's relative path with --filename-override, so the creation rules of
// .sops.yaml still match as they would for the file itself.
base::Result<SopsInvocation> prepareSopsInvocation(const SopsLocator& locate, const std::string& path,
                                                   const std::vector<std::string>& flags,
                                                   const std::string& input = {});
// sops's streams are the program's own.
base::Result<void> runSopsOnFile(const SopsLocator& locate, const std::string& path,
                                 const std::vector<std::string>& flags);
// Standard output is returned; a failure carries sops's trimmed standard error.
base::Result<std::string> runSopsOutput(const SopsLocator& locate, const std::string& path,
                                        const std::vector<std::string>& flags);
// The error of a failed captured run.
base::Error collectSopsStderr(const executil::Outcome& outcome);

base::Result<void> validateSopsDecrypt(const SopsLocator& locate, const std::string& path);
base::Result<void> repairSopsFile(const SopsLocator& locate, const std::string& path);
base::Result<std::string> decryptContent(const SopsLocator& locate, const std::string& path);
base::Result<void> encryptInPlace(const SopsLocator& locate, const std::string& path);
// The ciphertext of `copy`, a plain copy of the secrets file at `path` kept
// outside the repository, as sops would write it for `path`. sops's messages
// reach the terminal.
base::Result<std::string> encryptPrivateCopy(const SopsLocator& locate, const std::string& path,
                                             const std::string& copy);
base::Result<void> viewDecrypted(const SopsLocator& locate, const std::string& path, const output::Console& io);
base::Result<void> editWithEditor(const SopsLocator& locate, const std::string& path, bool& repaired);

// The configuration sops is pointed at for a sops root: the repository's
// .sops.yaml, or the patched copy in the user cache directory.
base::Result<std::string> resolveSopsConfigPath(const std::string& sopsRoot);
// VAULT_ADDR, else the stored login's OpenBao address, without one trailing
// "/".
base::Result<std::string> openbaoAddrForSops();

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

// Private directories for decrypted copies: "velk-sops-decrypt-*" in the
// system's temporary directory.
inline constexpr std::string_view kPrivateDirPrefix = "velk-sops-decrypt-";
// Edits that could not be encrypted: "velk-sops-edits-*.yaml" beside them.
inline constexpr std::string_view kKeptEditsPrefix = "velk-sops-edits-";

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

// Per system (sops_posix.cpp, sops_windows.cpp).

// A new private (0700) directory named kPrivateDirPrefix and a random string
// in `parent`.
base::Result<std::string> makePrivateDir(const std::string& parent);
// Removes the private directories (and loose decrypted files of that name)
// in `parent` that belong to this user and were last changed more than
// `maxAge` seconds ago: what a killed run left behind.
void removeStalePrivateDirs(const std::string& parent, long long maxAge);
// Runs the editor on the terminal and waits for it, with an environment
// without the OpenBao token. While an InterruptHold is active, a held signal
// ends the editor and the edit fails as interrupted.
base::Result<void> runEditor(const std::vector<std::string>& words, const std::string& file);

// Interrupt, terminate and hang-up are held while decrypted content exists
// outside the program: the operation notices them (interruptPending), cleans
// up on its way out, and endIfInterrupted then ends the program by the held
// signal (on POSIX; on Windows the interrupted operation's error is
// reported as usual). Holds nest; only the outermost one acts. Only the main
// thread holds.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  // To be called once the operation's private files are gone; a failed
  // operation's message is printed first, as nobody else will print it.
  // Should the held signal not end the program, the command ends silently
  // with the status a shell gives a signal's end.
  base::Result<void> endIfInterrupted(const base::Result<void>& result);
};
bool interruptPending();
// The private directories the system must remove itself when the program is
// ended without a chance to clean up (the console closing on Windows).
void watchPrivateDir(const std::string& dir);
void unwatchPrivateDir(const std::string& dir);

}  // namespace velk::secrets
