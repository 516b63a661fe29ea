/*
 * Checks the SOPS-encrypted custom.yaml files among the staged paths and repairs those whose MAC
 * no longer matches. The paths are narrowed step by step: by location, by being encrypted, then by
 * failing with a MAC mismatch, and an empty list at either of the last two steps ends the run with
 * success. Login and session refresh come before the first decryption, and the check for unstaged
 * edits before the first rewrite. The secrets work goes through the callbacks in SopsRepairOps,
 * while git is called directly.
 */
#include "precommit/sops_repair.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "base/path.h"
#include "executil/executil.h"
#include "gitrun/gitrun.h"
#include "output/console.h"
#include "precommit/glob.h"
#include "precommit/validate.h"
#include "sopstool/sops_detect.h"

namespace velk::precommit {
namespace {

constexpr std::string_view kNotLoggedInReported = "not logged in (reported)";

base::Error notLoggedInReport() {
  return base::Error{std::string(kNotLoggedInReported), base::ErrorKind::not_logged_in};
}

}  // namespace

bool isGitopsCustomYAML(std::string_view path) {
  // Every staged path comes here: most are turned away without a glob.
  if (!path.ends_with("/custom.yaml")) return false;
  // Compiled on the first call and kept for later ones. "*" stands for exactly one folder, so
  // "configurations/a/custom.yaml" matches and "configurations/a/b/custom.yaml" does not.
  static const Glob kOwn = compileGlob("configurations/*/custom.yaml");
  static const Glob kNested = compileGlob("gitops-configuration/configurations/*/custom.yaml");
  return globMatch(kOwn, path) || globMatch(kNested, path);
}

base::Result<std::vector<std::string>> unstagedChanges(const std::string& root, const std::vector<std::string>& paths) {
  // Literal pathspecs keep a "*" or "[" in a file name from matching other files, and -z returns
  // names unquoted and split by NUL. The list must not be empty: with no path after "--", git
  // would compare the whole tree.
  std::vector<std::string> args = {"--literal-pathspecs", "diff", "--name-only", "-z", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto out = gitrun::Capture(root, args);
  if (!out) return base::fail(base::wrap(out.error(), "git diff"));
  return gitrun::SplitNul(*out);
}

base::Error unstagedChangesError(const std::vector<std::string>& paths) {
  std::string msg = "invalid SOPS MAC in files with unstaged changes; the repair would stage those changes too:\n";
  for (const auto& path : paths) msg += "  - " + DisplayPath(path) + "\n";
  msg += "Stage the changes (git add <file>) or drop them (git restore <file>), then commit again";
  return base::Error{std::move(msg)};
}

bool isNotLoggedInReport(const base::Error& err) {
  // The kind alone is not enough: a not_logged_in error with another message has not been printed
  // yet, so the caller must still show it. The message has to arrive here unchanged.
  return err.kind == base::ErrorKind::not_logged_in && err.message == kNotLoggedInReported;
}

base::Result<void> repairStagedGitopsCustomYAML(const std::string& root, const std::vector<std::string>& staged,
                                                const SopsRepairOps& ops, const output::Console& io) {
  std::vector<std::string> encrypted;
  for (const auto& path : staged) {
    if (!isGitopsCustomYAML(path)) continue;
    // The repair would rewrite whatever a link leads to, under this
    // repository's rules, while naming the link.
    if (auto real = base::realPathOutside(base::joinPath({root, path}), root))
      return base::fail("refusing {}: it leads to {}, outside {}", DisplayPath(path), *real, root);
    // This reads the working-tree copy, not the staged content.
    auto enc = sopstool::IsSopsEncrypted(base::joinPath({root, path}));
    if (!enc) return base::fail(base::wrap(enc.error(), "{}", DisplayPath(path)));
    if (*enc) encrypted.push_back(path);
  }
  // Commits without an encrypted custom.yaml end here and need no login.
  if (encrypted.empty()) return base::ok();

  if (!ops.requireCredentials()) {
    io.error("Staged custom.yaml is SOPS-encrypted and requires OpenBao access.");
    io.err("Run: velk secrets login\n");
    for (const auto& path : encrypted) io.err(fmt::format("  - {}\n", DisplayPath(path)));
    // The report is already on the console; this error lets isNotLoggedInReport recognise that, so
    // it need not be shown twice.
    return base::fail(notLoggedInReport());
  }
  if (auto r = ops.refreshOpenbaoSession(); !r) return r;

  // Every file is validated before any is touched, so a file sops cannot
  // read at all stops the check with nothing rewritten.
  std::vector<std::string> broken;
  for (const auto& path : encrypted) {
    auto r = ops.validateSopsDecrypt(base::joinPath({root, path}));
    if (r) continue;
    // Only a MAC mismatch can be repaired; any other decryption error ends the run.
    if (!ops.isMacMismatchError(r.error())) return base::fail(base::wrap(r.error(), "{}", DisplayPath(path)));
    broken.push_back(path);
  }
  if (broken.empty()) return base::ok();
  // The repair rewrites the working-tree copy and stages it; with unstaged
  // edits in it, those would be committed unseen.
  auto differing = unstagedChanges(root, broken);
  if (!differing) return base::fail(differing.error());
  // One differing file holds back the repair of all broken ones, so none is rewritten yet.
  if (!differing->empty()) return base::fail(unstagedChangesError(*differing));
  for (const auto& path : broken) {
    // The loop stops at the first failure, and files handled before it stay repaired and staged:
    // if the second of three fails, the first keeps its new MAC and the third is untouched.
    if (auto r = ops.repairSopsFile(base::joinPath({root, path})); !r)
      return base::fail(base::wrap(r.error(), "repair {}", DisplayPath(path)));
    // The repair changes only the working tree, so without this the commit would still carry the
    // old MAC.
    if (auto r = gitrun::Capture(root, {"--literal-pathspecs", "add", "--", path}); !r)
      return base::fail(base::wrap(r.error(), "git add {}", DisplayPath(path)));
    io.warn("{}: invalid SOPS MAC \u2014 repaired and re-staged.", DisplayPath(path));
  }
  return base::ok();
}

}  // namespace velk::precommit
