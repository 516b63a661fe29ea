#include "precommit/sops_rules.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "gitrun/gitrun.h"
#include "output/console.h"
#include "precommit/validate.h"
#include "sopstool/sops_detect.h"

namespace velk::precommit {
namespace {

constexpr std::string_view kSopsConfig = ".sops.yaml";
constexpr std::string_view kRulesKey = "creation_rules";
// How much of an unreadable expression an error shows.
constexpr std::size_t kShownRegexChars = 80;

size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

base::Error lineError(size_t lineNo, std::string_view reason) {
  return base::Error{fmt::format("line {}: {}", lineNo, reason)};
}

// The code point a YAML escape letter stands for, or nullopt when it takes
// hex digits or is no YAML escape.
std::optional<uint32_t> simpleEscape(char e) {
  switch (e) {
    case '0': return 0;
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 't':
    case '\t': return 0x09;
    case 'n': return 0x0A;
    case 'v': return 0x0B;
    case 'f': return 0x0C;
    case 'r': return 0x0D;
    case 'e': return 0x1B;
    case ' ': return 0x20;
    case '"': return 0x22;
    case '/': return 0x2F;
    case '\\': return 0x5C;
    case 'N': return 0x85;
    case '_': return 0xA0;
    case 'L': return 0x2028;
    case 'P': return 0x2029;
    default: return std::nullopt;
  }
}

// The escapes of a double-quoted YAML scalar; anything else makes a file
// that sops itself cannot load.
std::optional<std::string> unescapeDoubleQuoted(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    char e = body[i];
    if (auto cp = simpleEscape(e)) {
      base::appendUtf8(out, *cp);
      continue;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || body.size() - i - 1 < digits) return std::nullopt;
    std::string_view hex = body.substr(i + 1, digits);
    uint32_t cp = 0;
    auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
    if (ec != std::errc{} || ptr != hex.data() + hex.size()) return std::nullopt;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    base::appendUtf8(out, cp);
    i += digits;
  }
  return out;
}

struct Scalar {
  std::string text;
  bool plain = false;  // unquoted: "~" and "null" mean no value
};

// A YAML scalar as it stands after "key:" or "- ", whole on its line. What
// this reader cannot take for certain (a value continued on the next line,
// a block scalar, an anchor, an alias, a tag, a flow collection) is an error
// with the reason, never a guess.
base::Result<Scalar> scalarValue(std::string_view raw, size_t lineNo) {
  raw = base::trimSpace(raw);
  Scalar out;
  if (raw.empty() || raw[0] == '#') {
    out.plain = true;
    return out;
  }
  auto rest = [&](size_t after) -> base::Result<void> {
    std::string_view tail = base::trimSpace(raw.substr(after));
    if (!tail.empty() && tail[0] != '#') return base::fail(lineError(lineNo, "text after a quoted value"));
    return base::ok();
  };
  switch (raw[0]) {
    case '\'': {
      for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] != '\'') {
          out.text += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == '\'') {
          out.text += '\'';
          ++i;
        } else {
          if (auto r = rest(i + 1); !r) return base::fail(r.error());
          return out;
        }
      }
      return base::fail(lineError(lineNo, "a quoted value that goes on past its line is not read"));
    }
    case '"': {
      for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '\\') {
          ++i;
          continue;
        }
        if (raw[i] != '"') continue;
        auto text = unescapeDoubleQuoted(raw.substr(1, i - 1));
        if (!text) return base::fail(lineError(lineNo, "an escape sequence that YAML does not have"));
        if (auto r = rest(i + 1); !r) return base::fail(r.error());
        out.text = std::move(*text);
        return out;
      }
      return base::fail(lineError(lineNo, "a quoted value that goes on past its line is not read"));
    }
    case '&':
    case '*': return base::fail(lineError(lineNo, "anchors and aliases are not read"));
    case '|':
    case '>': return base::fail(lineError(lineNo, "block scalars (| and >) are not read"));
    case '!': return base::fail(lineError(lineNo, "tags are not read"));
    case '[':
    case '{': return base::fail(lineError(lineNo, "flow style ([...] and {...}) is not read"));
    case '@':
    case '`': return base::fail(lineError(lineNo, "a value that YAML reserves"));
    default: break;
  }
  size_t comment = raw.find(" #");
  if (auto tab = raw.find("\t#"); tab < comment) comment = tab;
  out.text = std::string(base::trimSpace(raw.substr(0, comment)));
  out.plain = true;
  return out;
}

// A "key: value" line of a block mapping: the key (unquoted when it was
// quoted) and what follows the colon; nullopt when the line is no such pair.
struct KeyLine {
  std::string key;
  std::string_view value;
};

base::Result<std::optional<KeyLine>> keyLine(std::string_view t, size_t lineNo) {
  if (t.starts_with("? ") || t == "?") return base::fail(lineError(lineNo, "complex keys (?) are not read"));
  if (t.starts_with("<<:")) return base::fail(lineError(lineNo, "merge keys (<<) are not read"));
  if (!t.empty() && (t[0] == '\'' || t[0] == '"')) {
    // A quoted key: the colon comes after its closing quote.
    size_t close = 1;
    while (close < t.size() && (t[close] != t[0] || (t[0] == '"' && t[close - 1] == '\\'))) ++close;
    size_t colon = t.find(':', close);
    if (close >= t.size() || colon == std::string_view::npos ||
        !base::trimSpace(t.substr(close + 1, colon - close - 1)).empty())
      return std::optional<KeyLine>{};
    auto key = scalarValue(t.substr(0, close + 1), lineNo);
    if (!key) return base::fail(key.error());
    return std::optional<KeyLine>{KeyLine{std::move(key->text), t.substr(colon + 1)}};
  }
  if (!t.empty() && (t[0] == '&' || t[0] == '*' || t[0] == '!'))
    return base::fail(lineError(lineNo, t[0] == '!' ? "tags are not read" : "anchors and aliases are not read"));
  if (!t.empty() && (t[0] == '{' || t[0] == '['))
    return base::fail(lineError(lineNo, "flow style ([...] and {...}) is not read"));
  // A plain key ends at the first ": " (or a colon at the end of the line).
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '#' && i > 0 && (t[i - 1] == ' ' || t[i - 1] == '\t')) break;
    if (t[i] == ':' && (i + 1 == t.size() || t[i + 1] == ' ' || t[i + 1] == '\t'))
      return std::optional<KeyLine>{KeyLine{std::string(base::trimSpace(t.substr(0, i))), t.substr(i + 1)}};
  }
  return std::optional<KeyLine>{};
}

struct CompiledRule {
  bool all = false;
  std::shared_ptr<const re2::RE2> re;
};

std::string shownRegex(std::string_view expr) {
  if (expr.size() <= kShownRegexChars) return base::quote(expr);
  size_t cut = kShownRegexChars;
  while (cut > 0 && (static_cast<unsigned char>(expr[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return fmt::format("{}... ({} bytes)", base::quote(expr.substr(0, cut)), expr.size());
}

// Go reads a named group as (?<name>...) as well as (?P<name>...); RE2 of
// this release knows only the second spelling, so the first is rewritten
// outside escapes and character classes.
std::string withGoGroupNames(std::string_view expr) {
  std::string out;
  out.reserve(expr.size());
  bool inClass = false;
  for (size_t i = 0; i < expr.size(); ++i) {
    char c = expr[i];
    out += c;
    if (c == '\\' && i + 1 < expr.size()) {
      out += expr[++i];
    } else if (inClass) {
      inClass = c != ']';
    } else if (c == '[') {
      inClass = true;
      // A "]" first in the class, or after "^", is a member, not its end.
      if (i + 1 < expr.size() && expr[i + 1] == '^') out += expr[++i];
      if (i + 1 < expr.size() && expr[i + 1] == ']') out += expr[++i];
    } else if (c == '(' && expr.substr(i + 1, 2) == "?<" && i + 3 < expr.size() && expr[i + 3] != '=' &&
               expr[i + 3] != '!') {
      out += "?P<";
      i += 2;
    }
  }
  return out;
}

base::Result<std::vector<CompiledRule>> compileRules(const std::vector<SopsCreationRule>& rules) {
  std::vector<CompiledRule> out;
  out.reserve(rules.size());
  // sops reads the expressions with Go's regexp, whose syntax RE2 shares;
  // neither backtracks, so no expression from the repository can stall a commit.
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  for (size_t i = 0; i < rules.size(); ++i) {
    CompiledRule c;
    // An empty expression is no expression to sops: the rule takes every file.
    if (!rules[i].pathRegex || rules[i].pathRegex->empty()) {
      c.all = true;
    } else {
      auto re = std::make_shared<re2::RE2>(withGoGroupNames(*rules[i].pathRegex), opts);
      if (!re->ok())
        return base::fail("creation rule {}: path_regex {} cannot be read: {}", i + 1, shownRegex(*rules[i].pathRegex),
                          re->error());
      c.re = std::move(re);
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool covers(const std::vector<CompiledRule>& rules, std::string_view relPath) {
  for (const auto& r : rules) {
    if (r.all) return true;
    if (re2::RE2::PartialMatch(re2::StringPiece(relPath.data(), relPath.size()), *r.re)) return true;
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

// Reads the creation_rules list line by line. Only what decides which files
// are covered is kept; everything inside the list is still checked for the
// forms this reader does not take, since a guess there could drop a rule.
class RulesReader {
 public:
  base::Result<std::vector<SopsCreationRule>> read(std::string_view content) {
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    size_t lineNo = 0;
    for (auto line : base::split(content, '\n')) {
      ++lineNo;
      std::string_view l = line;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (auto r = take(l, lineNo); !r) return base::fail(r.error());
      if (ended_) break;
    }
    return std::move(rules_);
  }

 private:
  base::Result<void> take(std::string_view l, size_t lineNo) {
    std::string_view t = base::trimSpace(l);
    if (t.empty() || t[0] == '#') return base::ok();
    size_t indent = indentOf(l);
    if (indent < l.size() && l[indent] == '\t') return base::fail(lineError(lineNo, "a tab in the indentation"));
    if (indent == 0) {
      bool item = t[0] == '-' && (t.size() == 1 || t[1] == ' ');
      if (!(inRules_ && item)) return topLevel(t, lineNo);
    }
    if (!inRules_) {
      if (!sawContent_) return topLevel(t, lineNo);
      return base::ok();  // inside another top-level key's value
    }
    return ruleLine(l, t, indent, lineNo);
  }

  base::Result<void> topLevel(std::string_view t, size_t lineNo) {
    bool first = !sawContent_;
    sawContent_ = true;
    inRules_ = false;
    if (t == "---" || t.starts_with("--- ")) {
      if (!first) return base::fail(lineError(lineNo, "more than one YAML document"));
      sawContent_ = false;
      if (auto v = base::trimSpace(t.substr(3)); !v.empty() && v[0] != '#')
        return base::fail(lineError(lineNo, "content on the document's first line is not read"));
      return base::ok();
    }
    if (t == "..." || t.starts_with("... ")) {
      ended_ = true;  // what follows the end of the document is not part of it
      return base::ok();
    }
    if (t[0] == '%') return base::fail(lineError(lineNo, "YAML directives are not read"));
    if (t[0] == '-' && (t.size() == 1 || t[1] == ' '))
      return base::fail(lineError(lineNo, "not a key of a block mapping"));
    if (first && (t[0] == '{' || t[0] == '['))
      return base::fail(lineError(lineNo, "JSON and flow style ({...} and [...]) are not read"));
    auto kv = keyLine(t, lineNo);
    if (!kv) return base::fail(kv.error());
    if (!*kv) return base::fail(lineError(lineNo, "not a key of a block mapping"));
    if ((*kv)->key != kRulesKey) return base::ok();
    if (sawRules_) return base::fail(lineError(lineNo, "creation_rules appears twice"));
    sawRules_ = true;
    std::string_view value = base::trimSpace((*kv)->value);
    // "[]" can only mean an empty list; any other flow list is not read.
    if (value == "[]" || value.starts_with("[] #")) return base::ok();
    auto v = scalarValue(value, lineNo);
    if (!v) return base::fail(v.error());
    if (!v->text.empty() && !(v->plain && isNull(v->text)))
      return base::fail(lineError(lineNo, "creation_rules is not a list"));
    inRules_ = true;
    return base::ok();
  }

  static bool isNull(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

  base::Result<void> ruleLine(std::string_view l, std::string_view t, size_t indent, size_t lineNo) {
    bool item = t[0] == '-' && (t.size() == 1 || t[1] == ' ');
    if (dashIndent_ == std::string_view::npos) {
      if (!item) return base::fail(lineError(lineNo, "creation_rules is not a list"));
      dashIndent_ = indent;
    }
    if (indent < dashIndent_) return base::fail(lineError(lineNo, "indented less than the list it is in"));
    if (indent == dashIndent_) {
      if (!item) return base::fail(lineError(lineNo, "creation_rules is not a list"));
      rules_.emplace_back();
      sawPathRegex_ = false;
      continuation_ = false;
      std::string_view rest = base::trimSpace(t.substr(1));
      if (rest.empty() || rest[0] == '#') {
        keyIndent_ = std::string_view::npos;
        return base::ok();
      }
      keyIndent_ = indent + 1;
      while (keyIndent_ < l.size() && l[keyIndent_] == ' ') ++keyIndent_;
      return ruleKey(rest, lineNo);
    }
    if (keyIndent_ == std::string_view::npos) keyIndent_ = indent;
    if (indent < keyIndent_) return base::fail(lineError(lineNo, "indented less than the rule it is in"));
    if (indent == keyIndent_) return ruleKey(t, lineNo);
    // Deeper: a nested value of the rule (key groups and the like), or the
    // continuation of a plain scalar, which is read over several lines.
    if (continuation_) return base::fail(lineError(lineNo, "a value that goes on past its line is not read"));
    return nested(t, lineNo);
  }

  base::Result<void> ruleKey(std::string_view t, size_t lineNo) {
    auto kv = keyLine(t, lineNo);
    if (!kv) return base::fail(kv.error());
    if (!*kv) return base::fail(lineError(lineNo, "a creation rule that is not a mapping"));
    auto v = scalarValue((*kv)->value, lineNo);
    if ((*kv)->key != "path_regex") {
      // Another key's value does not decide coverage and may be of any
      // form, but an alias or merge could bring in a path_regex unseen.
      std::string_view value = base::trimSpace((*kv)->value);
      if (!value.empty() && (value[0] == '&' || value[0] == '*'))
        return base::fail(lineError(lineNo, "anchors and aliases are not read"));
      continuation_ = false;
      return base::ok();
    }
    if (!v) return base::fail(v.error());
    if (sawPathRegex_) return base::fail(lineError(lineNo, "path_regex appears twice in one rule"));
    sawPathRegex_ = true;
    continuation_ = v->plain && !v->text.empty();
    rules_.back().pathRegex = v->plain && isNull(v->text) ? std::string() : std::move(v->text);
    return base::ok();
  }

  // A line inside a rule's nested value: not read, but anchors, aliases and
  // merge keys there could bring in a path_regex this reader never sees.
  base::Result<void> nested(std::string_view t, size_t lineNo) {
    std::string_view body = t;
    if (body[0] == '-' && (body.size() == 1 || body[1] == ' ')) body = base::trimSpace(body.substr(1));
    if (body.empty()) return base::ok();
    if (body.starts_with("<<:")) return base::fail(lineError(lineNo, "merge keys (<<) are not read"));
    if (body[0] == '&' || body[0] == '*') return base::fail(lineError(lineNo, "anchors and aliases are not read"));
    auto kv = keyLine(body, lineNo);
    if (!kv) return base::fail(kv.error());
    if (*kv) {
      std::string_view value = base::trimSpace((*kv)->value);
      if (!value.empty() && (value[0] == '&' || value[0] == '*'))
        return base::fail(lineError(lineNo, "anchors and aliases are not read"));
    }
    return base::ok();
  }

  std::vector<SopsCreationRule> rules_;
  bool sawContent_ = false;
  bool sawRules_ = false;
  bool inRules_ = false;
  bool ended_ = false;
  bool sawPathRegex_ = false;
  bool continuation_ = false;
  size_t dashIndent_ = std::string_view::npos;
  size_t keyIndent_ = std::string_view::npos;
};

}  // namespace

base::Result<std::vector<SopsCreationRule>> parseSopsCreationRules(std::string_view content) {
  return RulesReader{}.read(content);
}

base::Result<bool> sopsRulesCover(const std::vector<SopsCreationRule>& rules, std::string_view relPath) {
  auto compiled = compileRules(rules);
  if (!compiled) return base::fail(compiled.error());
  return covers(*compiled, relPath);
}

base::Result<std::vector<std::string>> stagedSecretsFiles(const std::string& root,
                                                          const std::vector<std::string>& staged,
                                                          const std::vector<std::string>& sopsConfigs) {
  std::vector<std::string> found;
  if (sopsConfigs.empty()) return found;
  // The rules of each directory that holds a .sops.yaml; one that cannot be
  // read from the working tree (deleted there) has none. One that is there
  // but cannot be read for certain stops the check: taking it for "no
  // rules" would let plaintext through.
  std::map<std::string, std::vector<CompiledRule>, std::less<>> byDir;
  for (const auto& config : sopsConfigs) {
    auto content = base::readFile(base::joinPath({root, config}));
    std::vector<CompiledRule> rules;
    if (content) {
      auto parsed = parseSopsCreationRules(*content);
      auto compiled =
          parsed ? compileRules(*parsed) : base::Result<std::vector<CompiledRule>>(base::fail(parsed.error()));
      if (!compiled)
        return base::fail(base::Error{fmt::format("{}: {}", DisplayPath(config), compiled.error().message)});
      rules = std::move(*compiled);
    }
    byDir[std::string(parentDir(config))] = std::move(rules);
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
  auto r = gitrun::RunWith({"cat-file", "--batch"}, opts);
  if (!r) return base::fail(base::wrap(r.error(), "git cat-file"));
  if (r->status != 0 || r->signaled) {
    base::Error err = executil::ExitError(*r);
    if (auto text = base::trimSpace(r->err); !text.empty()) err.message += fmt::format(": {}", text);
    return base::fail(base::wrap(err, "git cat-file"));
  }
  std::string_view out = r->out;
  for (const auto& path : asked) {
    size_t nl = out.find('\n');
    if (nl == std::string_view::npos) return base::fail("git cat-file: short answer for {}", DisplayPath(path));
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
      return base::fail("git cat-file: unexpected answer for {}", DisplayPath(path));
    std::string_view content = out.substr(0, size);
    out.remove_prefix(size + 1);
    if (fields[1] == "blob" && !sopstool::IsSopsEncryptedText(content)) plain.push_back(path);
  }
  return plain;
}

void reportUnencryptedSecretsFiles(const std::vector<std::string>& files, const output::Console& io) {
  io.error("These staged files must be SOPS-encrypted (a .sops.yaml creation rule covers them):");
  for (const auto& path : files) io.err(fmt::format("  - {}\n", DisplayPath(path)));
  io.err("Run: velk secrets encrypt <file>, then git add <file>\n");
}

void reportUnreadableSopsConfig(const base::Error& err, const output::Console& io) {
  io.error("Cannot tell which staged files must be SOPS-encrypted: {}", base::escapeControls(err.message));
  io.err(
      "The commit stays refused until the creation rules can be read: write .sops.yaml in block style and fix the "
      "rule.\n");
}

}  // namespace velk::precommit
