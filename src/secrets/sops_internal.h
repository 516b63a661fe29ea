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

// The pieces behind secrets/sops.h: the operations with the sops program
// passed in (so tests run them against a stand-in without the managed-tool
// layer), the pure helpers, and the few calls that differ per system.
namespace velk::secrets {

// Where the operations get the sops program from. The default
// (`sopsExecutable`) offers the installation and then resolves the program.
using SopsLocator = std::function<base::Result<std::string>()>;
base::Result<std::string> sopsExecutable();

// One run of sops: the program, the sops root as working directory, and
// "--config", the configuration, the flags, the file relative to the root.
struct SopsInvocation {
  std::string program;
  std::string dir;
  std::vector<std::string> args;
};

base::Result<SopsInvocation> prepareSopsInvocation(const SopsLocator& locate, const std::string& path,
                                                   const std::vector<std::string>& flags);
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
base::Result<std::string> decryptToTemp(const SopsLocator& locate, const std::string& path);
base::Result<void> encryptInPlace(const SopsLocator& locate, const std::string& path);
base::Result<void> viewDecrypted(const SopsLocator& locate, const std::string& path);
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

// Per system (sops_posix.cpp, sops_windows.cpp).

// Writes content over a file: a new file is owner-only, an existing one keeps
// its mode.
base::Result<void> writeOverFile(const std::string& path, std::string_view content);
// A new owner-only "velk-sops-decrypt-*.yaml" in the system's temporary
// directory holding content; nothing is left behind on failure.
base::Result<std::string> createDecryptedTemp(std::string_view content);
// Runs the editor on the terminal and waits for it. When the program is
// interrupted or terminated meanwhile, `sensitiveFile` (if not empty) is
// removed before the program ends.
base::Result<void> runEditor(const std::vector<std::string>& words, const std::string& file,
                             const std::string& sensitiveFile);

}  // namespace velk::secrets
