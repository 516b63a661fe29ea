#include "precommit/sops_rules.h"

#include <charconv>
#include <map>
#include <regex>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/internal.h"
#include "gitrun/gitrun.h"
#include "output/console.h"
#include "precommit/validate.h"
#include "sopstool/sops_detect.h"

namespace velk::precommit {
namespace {

constexpr std::string_view kSopsConfig = ".sops.yaml";

// The expressions come from the repository: libstdc++'s polynomial mode
// matches without backtracking (and refuses back-references, which sops's
// own expressions do not have either), so no expression can stall a commit.
#ifdef __GLIBCXX__
constexpr auto kRegexFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr auto kRegexFlags = std::regex::ECMAScript;
#endif

size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// A YAML scalar as it stands after "key:": single- or double-quoted, or plain
// up to a comment.
std::string scalarValue(std::string_view raw) {
  raw = base::trimSpace(raw);
  if (raw.empty()) return {};
  std::string out;
  if (raw[0] == '\'') {
    for (size_t i = 1; i < raw.size(); ++i) {
      if (raw[i] != '\'') {
        out += raw[i];
      } else if (i + 1 < raw.size() && raw[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else {
        break;
      }
    }
    return out;
  }
  if (raw[0] == '"') {
    for (size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
      if (raw[i] != '\\' || i + 1 >= raw.size()) {
        out += raw[i];
        continue;
      }
      char e = raw[++i];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return out;
  }
  size_t comment = raw.find(" #");
  return std::string(base::trimSpace(raw.substr(0, comment)));
}

// Expressions that libstdc++'s regex compiler must not see: a back-reference
// (sops's expressions have none) and a repetition count too large for its
// integer arithmetic. They count as expressions that do not compile.
bool unsafeForRegexCompiler(std::string_view expr) {
  for (std::size_t i = 0; i < expr.size(); ++i) {
    if (expr[i] == '\\') {
      if (i + 1 < expr.size() && expr[i + 1] >= '0' && expr[i + 1] <= '9') return true;
      ++i;
    } else if (expr[i] == '{') {
      std::size_t run = 0;
      for (std::size_t j = i + 1; j < expr.size() && (expr[j] == ',' || (expr[j] >= '0' && expr[j] <= '9')); ++j) {
        run = expr[j] == ',' ? 0 : run + 1;
        if (run > 6) return true;
      }
    }
  }
  return false;
}

struct CompiledRule {
  bool all = false;
  std::optional<std::regex> re;  // nullopt with !all: an expression that does not compile
};

std::vector<CompiledRule> compileRules(const std::vector<SopsCreationRule>& rules) {
  std::vector<CompiledRule> out;
  out.reserve(rules.size());
  for (const auto& r : rules) {
    CompiledRule c;
    if (!r.pathRegex) {
      c.all = true;
    } else if (!unsafeForRegexCompiler(*r.pathRegex)) {
      try {
        c.re.emplace(*r.pathRegex, kRegexFlags);
      } catch (const std::regex_error&) {
        // sops itself refuses such a file, so nothing can be encrypted with it.
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool covers(const std::vector<CompiledRule>& rules, std::string_view relPath) {
  for (const auto& r : rules) {
    if (r.all) return true;
    if (r.re && std::regex_search(relPath.begin(), relPath.end(), *r.re)) return true;
  }
  return false;
}

std::string_view parentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<SopsCreationRule> parseSopsCreationRules(std::string_view content) {
  std::vector<SopsCreationRule> rules;
  bool inRules = false;
  size_t dashIndent = std::string_view::npos;
  size_t keyIndent = std::string_view::npos;
  for (auto line : base::split(content, '\n')) {
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    std::string_view t = base::trimSpace(l);
    if (t.empty() || t[0] == '#') continue;
    size_t indent = indentOf(l);
    if (!inRules) {
      if (indent == 0 && t.starts_with("creation_rules:")) {
        // A flow list ("[]", "[{...}]") is read as no rules.
        if (!scalarValue(t.substr(std::string_view("creation_rules:").size())).empty()) return rules;
        inRules = true;
      }
      continue;
    }
    bool item = t[0] == '-' && (t.size() == 1 || t[1] == ' ');
    if (indent == 0 && !item) break;  // the next top-level key
    if (item && (dashIndent == std::string_view::npos || indent == dashIndent)) {
      dashIndent = indent;
      rules.emplace_back();
      std::string_view rest = base::trimSpace(t.substr(1));
      if (rest.empty()) {
        keyIndent = std::string_view::npos;
        continue;
      }
      keyIndent = indent + 1;
      while (keyIndent < l.size() && l[keyIndent] == ' ') ++keyIndent;
      t = rest;
      indent = keyIndent;
    }
    if (rules.empty()) continue;
    if (keyIndent == std::string_view::npos) keyIndent = indent;
    if (indent != keyIndent) continue;  // inside a nested value
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::trimSpace(t.substr(0, colon)) == "path_regex") rules.back().pathRegex = scalarValue(t.substr(colon + 1));
  }
  return rules;
}

bool sopsRulesCover(const std::vector<SopsCreationRule>& rules, std::string_view relPath) {
  return covers(compileRules(rules), relPath);
}

std::vector<std::string> stagedSecretsFiles(const std::string& root, const std::vector<std::string>& staged,
                                            const std::vector<std::string>& sopsConfigs) {
  std::vector<std::string> found;
  if (sopsConfigs.empty()) return found;
  // The rules of each directory that holds a .sops.yaml; one that cannot be
  // read (deleted from the working tree) has none.
  std::map<std::string, std::vector<CompiledRule>, std::less<>> byDir;
  for (const auto& config : sopsConfigs) {
    auto content = base::readFile(base::joinPath({root, config}));
    byDir[std::string(parentDir(config))] =
        content ? compileRules(parseSopsCreationRules(*content)) : std::vector<CompiledRule>{};
  }
  for (const auto& path : staged) {
    if (baseName(path) == kSopsConfig) continue;
    std::string_view dir = parentDir(path);
    for (;;) {
      if (auto it = byDir.find(dir); it != byDir.end()) {
        std::string_view rel = dir.empty() ? std::string_view(path) : std::string_view(path).substr(dir.size() + 1);
        if (covers(it->second, rel)) found.push_back(path);
        break;  // the nearest configuration alone decides, as for sops
      }
      if (dir.empty()) break;
      dir = parentDir(dir);
    }
  }
  return found;
}

base::Result<std::vector<std::string>> findUnencryptedSecretsFiles(const std::string& root,
                                                                   const std::vector<std::string>& secretsFiles) {
  std::vector<std::string> plain;
  std::vector<std::string> asked;
  std::string request;
  for (const auto& path : secretsFiles) {
    // A name that a line-based request cannot carry is never taken as
    // encrypted.
    if (path.find('\n') != std::string::npos || path.ends_with('\r')) {
      plain.push_back(path);
      continue;
    }
    request += ":0:" + path + "\n";  // stage 0 of the index: what the commit takes
    asked.push_back(path);
  }
  if (asked.empty()) return plain;
  executil::Options opts;
  opts.dir = root;
  opts.in = executil::Stdin::text;
  opts.stdinText = request;
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::capture;
  auto r = gitrun::start({"cat-file", "--batch"}, opts);
  if (!r) return base::fail(base::wrap(r.error(), "git cat-file"));
  if (r->status != 0 || r->signaled) {
    base::Error err = executil::exitError(*r);
    if (auto text = base::trimSpace(r->err); !text.empty()) err.message += fmt::format(": {}", text);
    return base::fail(base::wrap(err, "git cat-file"));
  }
  std::string_view out = r->out;
  for (const auto& path : asked) {
    size_t nl = out.find('\n');
    if (nl == std::string_view::npos) return base::fail("git cat-file: short answer for {}", displayPath(path));
    std::string_view header = out.substr(0, nl);
    out.remove_prefix(nl + 1);
    // A staged name the index does not hold as asked cannot be shown to be
    // encrypted.
    if (header.ends_with(" missing") || header.ends_with(" ambiguous")) {
      plain.push_back(path);
      continue;
    }
    auto fields = base::split(header, ' ');
    size_t size = 0;
    if (fields.size() != 3 ||
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), size).ec != std::errc{} ||
        size + 1 > out.size())
      return base::fail("git cat-file: unexpected answer for {}", displayPath(path));
    std::string_view content = out.substr(0, size);
    out.remove_prefix(size + 1);
    if (fields[1] == "blob" && !sopstool::isSopsEncryptedText(content)) plain.push_back(path);
  }
  return plain;
}

void reportUnencryptedSecretsFiles(const std::vector<std::string>& files, const output::Console& io) {
  io.error("These staged files must be SOPS-encrypted (a .sops.yaml creation rule covers them):");
  for (const auto& path : files) io.err(fmt::format("  - {}\n", displayPath(path)));
  io.err("Run: velk secrets encrypt <file>, then git add <file>\n");
}

}  // namespace velk::precommit
