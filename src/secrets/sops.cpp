#include "secrets/sops.h"

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "executil/signals.h"
#include "output/console.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "secrets/credentials.h"
#include "secrets/sops_internal.h"
#include "sopstool/sops.h"
#include "sopstool/sops_detect.h"

namespace velk::secrets {
namespace {

constexpr std::string_view kTransitKey = "hc_vault_transit_uri:";
constexpr std::string_view kTransitKeyPath = "/v1/transit/keys/gitops-sops";

// The white space of the Transit key expression (RE2's \s).
bool isReSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string withoutTrailingSlash(std::string_view addr) {
  addr = base::trimSpace(addr);
  if (addr.ends_with('/')) addr.remove_suffix(1);
  return std::string(addr);
}

// Decrypted copies live only in a private directory made for the
// operation; the whole directory goes when the operation ends, whichever way
// it ends, with whatever the editor put beside the copy (swap and backup
// files).
class PrivateDir {
 public:
  explicit PrivateDir(PrivateDirLease lease) : lease_(std::move(lease)) { executil::WatchPrivateDir(lease_.path); }
  ~PrivateDir() {
    releasePrivateDir(lease_);
    executil::UnwatchPrivateDir(lease_.path);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return lease_.path; }
  base::Result<void> check() const { return checkPrivateDir(lease_); }

 private:
  PrivateDirLease lease_;
};

// Only for directories of the old form, without a lock file: no edit ran
// that long, so an older one is what a killed run left behind.
constexpr long long kStaleAfterSeconds = 24 * 60 * 60;

// The parent is checked before anything is decrypted.
base::Result<PrivateDirLease> newPrivateDir() {
  auto parent = privateDirParent();
  if (!parent) return base::fail(parent.error());
  removeStalePrivateDirs(*parent, kStaleAfterSeconds);
  // What earlier versions left in the temporary directory goes as well.
  if (auto tmp = systemTempDir(); tmp && *tmp != *parent) removeStalePrivateDirs(*tmp, kStaleAfterSeconds);
  return makePrivateDir(*parent);
}

base::Error interruptedError() { return base::Error{"interrupted"}; }

// The file's bytes; a failure names the file, as the system's reason alone
// would not.
base::Result<std::string> readNamed(const std::string& path) {
  auto content = base::readFile(path);
  if (!content) return base::fail(base::wrap(content.error(), "open {}", path));
  return content;
}

}  // namespace

base::Result<std::string> FindGitopsSopsRoot(const std::string& path) {
  std::string abs = path;
  if (!base::isAbsolutePath(abs)) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return base::fail("getwd: {}", ec.message());
    abs = base::joinPath({base::fromFsPath(cwd), path});
  } else {
    abs = base::cleanPath(abs);
  }
  std::string dir = base::dirName(abs);
  for (;;) {
    std::string candidate = base::joinPath({dir, ".sops.yaml"});
    if (base::fileExists(candidate) && !base::isDirectory(candidate)) return dir;
    std::string parent = base::dirName(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return base::fail("no .sops.yaml found for {} \u2014 sync gitops-configuration from the Halcyra",
                    base::baseName(path));
}

std::optional<TransitURIMatch> findTransitURI(std::string_view s, std::size_t from) {
  // "(?m)^(\s*hc_vault_transit_uri:\s*)(\S+)\s*$" by hand: every quantifier
  // but the last is forced by the character after it, and the last one gives
  // back to the nearest line end. Line-start candidates that share one run of
  // white space fail alike, so each run is scanned once.
  const std::size_t n = s.size();
  std::size_t p = from;
  while (p <= n) {
    if (p != 0 && s[p - 1] != '\n') {
      std::size_t nl = s.find('\n', p);
      if (nl == std::string_view::npos) break;
      p = nl + 1;
      continue;
    }
    std::size_t q = p;
    while (q < n && isReSpace(s[q])) ++q;
    if (s.substr(q).starts_with(kTransitKey)) {
      std::size_t r = q + kTransitKey.size();
      while (r < n && isReSpace(s[r])) ++r;
      if (r < n) {
        std::size_t t = r;
        while (t < n && !isReSpace(s[t])) ++t;
        std::size_t u = t;
        while (u < n && isReSpace(s[u])) ++u;
        for (std::size_t v = u;; --v) {
          if (v == n || s[v] == '\n') return TransitURIMatch{p, v, s.substr(p, r - p), s.substr(r, t - r)};
          if (v == t) break;
        }
      }
    }
    p = std::max(p + 1, q);
  }
  return std::nullopt;
}

bool transitURINeedsPatch(std::string_view value) {
  std::string_view v = base::trimSpace(value);
  return v.empty() || v.starts_with('/') || v.find("://") == std::string_view::npos;
}

std::string patchSopsConfigContent(std::string_view content, std::string_view openbaoAddr) {
  std::string out;
  std::size_t last = 0;
  while (auto m = findTransitURI(content, last)) {
    out.append(content.substr(last, m->begin - last));
    out.append(m->prefix);
    out.append(openbaoAddr);
    out.append(kTransitKeyPath);
    last = m->end;
  }
  out.append(content.substr(last));
  return out;
}

std::string sopsConfigCopyName(std::string_view sopsRoot, base::PathStyle style) {
  std::string name = base::baseName(sopsRoot, style);
  for (auto& c : name)
    if (c == ' ') c = '_';
  return name + ".sops.yaml";
}

std::string sopsRelativePath(std::string_view sopsRoot, std::string_view file, base::PathStyle style) {
  const char sep = style == base::PathStyle::windows ? '\\' : '/';
  std::string prefix(sopsRoot);
  bool rootEndsInSep = !prefix.empty() && (prefix.back() == sep || prefix.back() == '/');
  if (!rootEndsInSep) prefix += sep;
  std::string rel(file);
  if (file.starts_with(prefix)) rel = std::string(file.substr(prefix.size()));
  if (style == base::PathStyle::windows)
    for (auto& c : rel)
      if (c == '\\') c = '/';
  return rel;
}

base::Result<std::string> openbaoAddrForSops(std::string_view sessionAddr) {
  if (std::string addr = withoutTrailingSlash(sessionAddr); !addr.empty()) return addr;
  if (auto env = platform::GetEnv("VAULT_ADDR")) {
    std::string addr = withoutTrailingSlash(*env);
    if (!addr.empty()) return addr;
  }
  // The stored login's address is only a fallback: an unreadable file
  // counts as no address.
  if (auto creds = LoadCredentials(); creds && creds->has_value()) {
    std::string addr = withoutTrailingSlash((*creds)->OpenbaoAddr);
    if (!addr.empty()) return addr;
  }
  return base::fail("OpenBao address not configured \u2014 run: velk secrets login");
}

base::Result<std::string> resolveSopsConfigPath(const std::string& sopsRoot, std::string_view sessionAddr) {
  std::string config = base::joinPath({sopsRoot, ".sops.yaml"});
  auto content = base::readFile(config);
  if (!content) return base::fail(base::wrap(content.error(), "read {}", config));
  auto match = findTransitURI(*content);
  if (!match) return base::fail(".sops.yaml has no hc_vault_transit_uri");
  if (!transitURINeedsPatch(match->value)) return config;

  auto addr = openbaoAddrForSops(sessionAddr);
  if (!addr) return base::fail(addr.error());
  std::string patched = patchSopsConfigContent(*content, *addr);
  auto cache = platform::UserCacheDir();
  if (!cache) return base::fail(cache.error());
  std::string dir = base::joinPath({*cache, "velk", "sops-config"});
  if (auto r = base::makeDirs(dir, 0700); !r) return base::fail(r.error());
  std::string copy = base::joinPath({dir, sopsConfigCopyName(sopsRoot)});
  if (auto r = base::writeFileAtomic(copy, patched, 0600, base::Sync::yes); !r) return base::fail(r.error());
  return copy;
}

Sops sopsWithSession(SopsLocator locate, const StoredCredentials& session) {
  return Sops{std::move(locate), OpenbaoEnv(session), session.OpenbaoAddr};
}

// sops for one operation, offered for installation on io when missing.
SopsLocator sopsExecutable(const output::Console& io) {
  return [&io]() -> base::Result<std::string> {
    if (auto r = sopstool::EnsureSops(true, io); !r) return base::fail(r.error());
    return sopstool::ResolveSopsPath();
  };
}

base::Result<SopsTarget> prepareSopsTarget(const Sops& sops, const std::string& path) {
  auto program = sops.locate();
  if (!program) return base::fail(program.error());
  return sopsTargetFor(sops, std::move(*program), path);
}

base::Result<SopsTarget> sopsTargetFor(const Sops& sops, std::string program, const std::string& path) {
  auto root = FindGitopsSopsRoot(path);
  if (!root) return base::fail(root.error());
  std::string abs = path;
  if (!base::isAbsolutePath(abs)) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return base::fail("getwd: {}", ec.message());
    abs = base::fromFsPath(cwd) + "/" + path;
  }
  abs = base::cleanPath(abs);
  auto config = resolveSopsConfigPath(*root, sops.openbaoAddr);
  if (!config) return base::fail(config.error());
  std::string rel = sopsRelativePath(*root, abs);
  return SopsTarget{std::move(program), std::move(*root), std::move(*config), std::move(rel), sops.env};
}

std::vector<std::string> sopsArguments(const SopsTarget& target, const std::vector<std::string>& flags,
                                       const std::string& input) {
  std::vector<std::string> args{"--config", target.config};
  args.insert(args.end(), flags.begin(), flags.end());
  if (!input.empty()) {
    // One argument, so a name starting with "-" is not read as a flag either.
    args.insert(args.end(), {"--filename-override=" + target.relativePath, "--", input});
  } else {
    args.insert(args.end(), {"--", target.relativePath});
  }
  return args;
}

namespace {

executil::Options sopsRunOptions(const SopsTarget& target) {
  executil::Options opts;
  opts.dir = target.root;
  opts.extraEnv = target.env;
  opts.in = executil::Stdin::null;
  return opts;
}

}  // namespace

base::Result<void> runSopsOnFile(const SopsTarget& target, const std::vector<std::string>& flags) {
  auto r = executil::Run(target.program, sopsArguments(target, flags), sopsRunOptions(target));
  if (!r) return base::fail(r.error());
  // Nothing was captured, so the error is the exit status alone.
  if (r->status != 0 || r->signaled) return base::fail(collectSopsStderr(*r));
  return base::ok();
}

base::Error collectSopsStderr(const executil::Outcome& outcome) {
  base::Error err;
  err.kind = base::ErrorKind::exit_status;
  err.code = outcome.status;
  std::string_view text = base::trimSpace(outcome.err);
  if (!text.empty()) {
    err.message = std::string(text);
  } else {
    err.message = executil::ExitText(outcome);
  }
  return err;
}

base::Result<std::string> runSopsOutput(const SopsTarget& target, const std::vector<std::string>& flags) {
  executil::Options opts = sopsRunOptions(target);
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::capture;
  auto r = executil::Run(target.program, sopsArguments(target, flags), opts);
  if (!r) return base::fail(r.error());
  if (r->status != 0 || r->signaled) return base::fail(collectSopsStderr(*r));
  return std::move(r->out);
}

base::Result<void> checkDecrypts(const Sops& sops, const std::string& path) {
  auto content = readNamed(path);
  if (!content) return base::fail(content.error());
  if (!sopstool::IsSopsEncryptedText(*content)) return base::ok();
  auto target = prepareSopsTarget(sops, path);
  if (!target) return base::fail(target.error());
  auto out = runSopsOutput(*target, {"--decrypt"});
  if (!out) return base::fail(out.error());
  return base::ok();
}

bool IsMacMismatchError(const base::Error& err) {
  return base::toLower(err.message).find("mac mismatch") != std::string::npos;
}

namespace {

// The private copy encrypted under the repository file's name and renamed
// into place, provided the directory is still ours and the repository file
// is still the one decrypted (`expected`): another velk may have saved over
// it meanwhile. An interrupt during sops leaves the repository file
// untouched.
base::Result<void> encryptCopyIntoPlace(const SopsTarget& target, const std::string& path, const PrivateDir& priv,
                                        const std::string& copy, const std::string& expected,
                                        std::string_view activity) {
  if (auto r = priv.check(); !r) return r;
  auto cipher = encryptPrivateCopy(target, path, copy);
  if (executil::InterruptPending()) return base::fail(interruptedError());
  if (!cipher) return base::fail(cipher.error());
  auto now = readNamed(path);
  if (!now) return base::fail(now.error());
  if (*now != expected) return base::fail("{} changed while it was being {}", base::baseName(path), activity);
  return replaceThroughSibling(path, *cipher);
}

// A standalone repair has no target yet and works it out once its private
// directory exists, so that a refused folder is what it reports first; the
// repair within an edit hands in the edit's.
using TargetSource = std::function<base::Result<SopsTarget>()>;

// The repository file is never written with plaintext: the decrypted YAML
// goes into a private copy, sops encrypts that copy, and the ciphertext
// replaces the file in one rename.
base::Result<void> repairThroughPrivateCopy(const TargetSource& source, const std::string& path,
                                            const std::string& original) {
  const std::string name = base::baseName(path);
  auto dir = newPrivateDir();
  if (!dir) return base::fail(dir.error());
  PrivateDir priv(std::move(*dir));
  auto target = source();
  if (!target) {
    base::Error cause = executil::InterruptPending() ? interruptedError() : target.error();
    return base::fail(base::wrap(cause, "repair decrypt {}", name));
  }
  auto plain = runSopsOutput(*target, {"--decrypt", "--ignore-mac"});
  if (executil::InterruptPending()) return base::fail(base::wrap(interruptedError(), "repair decrypt {}", name));
  if (!plain) return base::fail(base::wrap(plain.error(), "repair decrypt {}", name));
  std::string copy = base::joinPath({priv.path(), name});
  if (auto r = writeNewOwnerOnlyFile(copy, *plain); !r) return r;
  base::Result<void> done = encryptCopyIntoPlace(*target, path, priv, copy, original, "repaired");
  if (!done) return base::fail(base::wrap(done.error(), "repair re-encrypt {}", name));
  return base::ok();
}

// Plain files are left as they are. Interrupts are held while the private
// copy exists.
base::Result<void> repairFile(const TargetSource& source, const std::string& path) {
  auto original = readNamed(path);
  if (!original) return base::fail(original.error());
  if (!sopstool::IsSopsEncryptedText(*original)) return base::ok();
  executil::SignalHold hold;
  auto r = repairThroughPrivateCopy(source, path, *original);
  return hold.endIfInterrupted(r);
}

}  // namespace

base::Result<void> rebuildMac(const Sops& sops, const std::string& path) {
  return repairFile([&] { return prepareSopsTarget(sops, path); }, path);
}

base::Result<void> rebuildMacWith(const SopsTarget& target, const std::string& path) {
  return repairFile([&] { return base::Result<SopsTarget>(target); }, path);
}

base::Result<std::string> readDecrypted(const Sops& sops, const std::string& path) {
  auto content = readNamed(path);
  if (!content) return base::fail(content.error());
  if (!sopstool::IsSopsEncryptedText(*content)) return content;
  auto target = prepareSopsTarget(sops, path);
  if (!target) return base::fail(target.error());
  return runSopsOutput(*target, {"--decrypt"});
}

base::Result<std::string> decryptWith(const SopsTarget& target, const std::string& path) {
  auto content = readNamed(path);
  if (!content) return base::fail(content.error());
  if (!sopstool::IsSopsEncryptedText(*content)) return content;
  return runSopsOutput(target, {"--decrypt"});
}

base::Result<void> encryptFile(const Sops& sops, const std::string& path) {
  auto target = prepareSopsTarget(sops, path);
  if (!target) return base::fail(base::wrap(target.error(), "encrypt {}", base::baseName(path)));
  return encryptWith(*target, path);
}

base::Result<void> encryptWith(const SopsTarget& target, const std::string& path) {
  if (auto r = runSopsOnFile(target, {"--encrypt", "--in-place"}); !r)
    return base::fail(base::wrap(r.error(), "encrypt {}", base::baseName(path)));
  return base::ok();
}

base::Result<std::string> encryptPrivateCopy(const SopsTarget& target, const std::string& path,
                                             const std::string& copy) {
  executil::Options opts = sopsRunOptions(target);
  opts.out = executil::Stream::capture;
  auto r = executil::Run(target.program, sopsArguments(target, {"--encrypt"}, copy), opts);
  if (!r) return base::fail(base::wrap(r.error(), "encrypt {}", base::baseName(path)));
  // Standard error went to the terminal, so the error is the exit status.
  if (r->status != 0 || r->signaled)
    return base::fail(base::wrap(collectSopsStderr(*r), "encrypt {}", base::baseName(path)));
  return std::move(r->out);
}

base::Result<void> printDecrypted(const Sops& sops, const std::string& path, const output::Console& io) {
  auto content = readDecrypted(sops, path);
  if (!content) return base::fail(content.error());
  io.out(*content);
  return base::ok();
}

EditorChoice chooseEditor(const std::optional<std::string>& editor, const std::optional<std::string>& visual,
                          bool nanoOnPath) {
  EditorChoice choice;
  if (editor && !editor->empty()) {
    choice.variable = "EDITOR";
    choice.value = *editor;
  } else if (visual && !visual->empty()) {
    choice.variable = "VISUAL";
    choice.value = *visual;
  } else {
    choice.value = nanoOnPath ? "nano" : "vi";
  }
  for (auto word : base::fields(choice.value)) choice.words.emplace_back(word);
  return choice;
}

namespace {

base::Result<std::vector<std::string>> editorWords() {
  EditorChoice editor =
      chooseEditor(platform::GetEnv("EDITOR"), platform::GetEnv("VISUAL"), executil::LookPath("nano").has_value());
  if (editor.words.empty())
    return base::fail("{} holds no editor command: {}", editor.variable, base::quote(editor.value));
  return editor.words;
}

// The editor works in the foreground: under the hold, a signal asks it to
// end. It has no use for the OpenBao token, nor have the shells and plugins
// it starts.
base::Result<void> runEditor(const std::vector<std::string>& words, const std::string& file) {
  std::vector<std::string> args(words.begin() + 1, words.end());
  args.push_back(file);
  executil::Options opts;
  opts.unsetEnv = {"VAULT_TOKEN"};
  auto r = executil::Run(words.front(), args, opts);
  if (executil::InterruptPending()) return base::fail(interruptedError());
  if (!r) return base::fail(r.error());
  if (r->status != 0 || r->signaled) return base::fail(executil::ExitError(*r));
  return base::ok();
}

// sops was located before the editor started, so a missing sops is offered
// before any edit is made; the rest of the target waits for the edit.
base::Result<void> editPlainFile(const Sops& sops, std::string program, const std::string& path) {
  const std::string name = base::baseName(path);
  auto words = editorWords();
  if (!words) return base::fail(words.error());
  if (auto r = runEditor(*words, path); !r) return r;
  auto target = sopsTargetFor(sops, std::move(program), path);
  if (!target) return base::fail(base::wrap(base::wrap(target.error(), "encrypt {}", name), "re-encrypt {}", name));
  if (auto r = encryptWith(*target, path); !r) return base::fail(base::wrap(r.error(), "re-encrypt {}", name));
  return base::ok();
}

// The decrypted copy lives in a private directory; the repository file is
// only ever replaced by new ciphertext. Edits that cannot be encrypted are
// kept for the user in an owner-only file outside the repository.
base::Result<void> editDecryptedCopy(const Sops& sops, std::string program, const std::string& path, bool& repaired) {
  const std::string name = base::baseName(path);
  auto dir = newPrivateDir();
  if (!dir) return base::fail(dir.error());
  PrivateDir priv(std::move(*dir));
  auto before = readNamed(path);
  if (!before) return base::fail(before.error());
  // One target serves the decrypt, the repair, the decrypt after it and the
  // re-encryption.
  auto target = sopsTargetFor(sops, std::move(program), path);
  if (!target) return base::fail(executil::InterruptPending() ? interruptedError() : target.error());
  auto plain = decryptWith(*target, path);
  if (!plain && !executil::InterruptPending() && IsMacMismatchError(plain.error())) {
    if (auto r = rebuildMacWith(*target, path); !r) return r;
    repaired = true;
    before = readNamed(path);
    if (!before) return base::fail(before.error());
    plain = decryptWith(*target, path);
  }
  if (executil::InterruptPending()) return base::fail(interruptedError());
  if (!plain) return base::fail(plain.error());

  std::string copy = base::joinPath({priv.path(), name});
  if (auto r = writeNewOwnerOnlyFile(copy, *plain); !r) return r;
  auto words = editorWords();
  if (!words) return base::fail(words.error());
  if (auto r = runEditor(*words, copy); !r) return r;

  // What is read back must be the copy made, not something put in its place.
  if (auto r = priv.check(); !r) return base::fail(base::wrap(r.error(), "re-encrypt {}", name));
  auto edited = readNamed(copy);
  if (!edited) return base::fail(edited.error());
  base::Result<void> done = encryptCopyIntoPlace(*target, path, priv, copy, *before, "edited");
  if (done) return done;

  base::Error err = base::wrap(done.error(), "re-encrypt {}", name);
  auto kept = createOwnerOnlyFileIn(base::dirName(priv.path()), kKeptEditsPrefix, *edited);
  if (kept) {
    err.message += fmt::format(" (your edits are kept in {})", *kept);
  } else {
    err.message += fmt::format(" (your edits could not be kept: {})", kept.error().message);
  }
  return base::fail(std::move(err));
}

}  // namespace

base::Result<void> editSecretsFile(const Sops& sops, const std::string& path, bool& repaired) {
  repaired = false;
  auto program = sops.locate();
  if (!program) return base::fail(program.error());
  auto content = readNamed(path);
  if (!content) return base::fail(content.error());
  executil::SignalHold hold;
  auto r = sopstool::IsSopsEncryptedText(*content) ? editDecryptedCopy(sops, std::move(*program), path, repaired)
                                                   : editPlainFile(sops, std::move(*program), path);
  return hold.endIfInterrupted(r);
}

// The public operations locate sops through the managed-tool layer and hand
// each run the session.
base::Result<void> ValidateSopsDecrypt(const std::string& path, const StoredCredentials& session,
                                       const output::Console& io) {
  return checkDecrypts(sopsWithSession(sopsExecutable(io), session), path);
}
base::Result<void> RepairSopsFile(const std::string& path, const StoredCredentials& session,
                                  const output::Console& io) {
  return rebuildMac(sopsWithSession(sopsExecutable(io), session), path);
}
base::Result<std::string> DecryptContent(const std::string& path, const StoredCredentials& session,
                                         const output::Console& io) {
  return readDecrypted(sopsWithSession(sopsExecutable(io), session), path);
}
base::Result<void> EncryptInPlace(const std::string& path, const StoredCredentials& session,
                                  const output::Console& io) {
  return encryptFile(sopsWithSession(sopsExecutable(io), session), path);
}
base::Result<void> ViewDecrypted(const std::string& path, const StoredCredentials& session, const output::Console& io) {
  return printDecrypted(sopsWithSession(sopsExecutable(io), session), path, io);
}
base::Result<void> EditWithEditor(const std::string& path, const StoredCredentials& session, bool& repaired,
                                  const output::Console& io) {
  return editSecretsFile(sopsWithSession(sopsExecutable(io), session), path, repaired);
}

}  // namespace velk::secrets
