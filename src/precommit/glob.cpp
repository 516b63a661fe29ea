#include "precommit/glob.h"

#include <optional>

namespace velk::precommit {
namespace {

// Invalid UTF-8 bytes decode to a value no real character has, so they still
// compare equal to themselves.
constexpr char32_t kInvalidByte = 0x80000000u;
// Nesting beyond this is refused instead of recursing without bound.
constexpr int kMaxBraceDepth = 32;

struct Rune {
  char32_t value;
  size_t size;
};

Rune decodeRune(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  size_t len = 0;
  char32_t r = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    r = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    r = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    r = c & 0x07;
  } else {
    return {kInvalidByte | c, 1};
  }
  if (i + len > s.size()) return {kInvalidByte | c, 1};
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kInvalidByte | c, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, len};
}

// Index of the "]" that closes the class opened at s[open], or npos.
size_t classEnd(std::string_view s, size_t open) {
  size_t i = open + 1;
  if (i < s.size() && (s[i] == '!' || s[i] == '^')) ++i;
  if (i < s.size() && s[i] == ']') ++i;  // a leading "]" is a member
  while (i < s.size() && s[i] != ']') i += s[i] == '\\' ? 2 : 1;
  return i < s.size() ? i : std::string_view::npos;
}

// Brace expansion into plain alternatives; escapes and classes are copied
// through untouched for the tokenizer.
struct Expander {
  std::string_view s;
  size_t pos = 0;
  bool bad = false;

  std::vector<std::string> sequence(bool inBrace, int depth) {
    std::vector<std::string> results{""};
    while (pos < s.size() && !bad) {
      char c = s[pos];
      if (inBrace && (c == ',' || c == '}')) break;
      if (c == '{') {
        results = product(results, group(depth + 1));
        continue;
      }
      size_t len = 1;
      if (c == '\\') {
        len = 2;
      } else if (c == '[') {
        size_t end = classEnd(s, pos);
        if (end == std::string_view::npos) {
          bad = true;
          break;
        }
        len = end - pos + 1;
      }
      if (pos + len > s.size()) {
        bad = true;
        break;
      }
      for (auto& r : results) r.append(s.substr(pos, len));
      pos += len;
    }
    return results;
  }

  // s[pos] is "{": the union of its alternatives.
  std::vector<std::string> group(int depth) {
    if (depth > kMaxBraceDepth) {
      bad = true;
      return {};
    }
    ++pos;
    std::vector<std::string> all;
    for (;;) {
      auto alt = sequence(true, depth);
      if (bad) return {};
      if (pos >= s.size() || all.size() + alt.size() > kMaxGlobAlternatives) {
        bad = true;  // unclosed, or too many
        return {};
      }
      all.insert(all.end(), alt.begin(), alt.end());
      if (s[pos++] == '}') return all;
    }
  }

  std::vector<std::string> product(const std::vector<std::string>& heads, const std::vector<std::string>& tails) {
    if (bad || heads.size() * tails.size() > kMaxGlobAlternatives) {
      bad = true;
      return {};
    }
    std::vector<std::string> out;
    out.reserve(heads.size() * tails.size());
    for (const auto& h : heads)
      for (const auto& t : tails) out.push_back(h + t);
    return out;
  }
};

// One character of a class at s[i], escape included; nullopt at the end of
// the text or at a separator, which a class cannot hold.
std::optional<Rune> classMember(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] == '/') return std::nullopt;
  if (s[i] != '\\') return decodeRune(s, i);
  if (i + 1 >= s.size() || s[i + 1] == '/') return std::nullopt;
  Rune r = decodeRune(s, i + 1);
  return Rune{r.value, r.size + 1};
}

// s[i] is "[": appends the class token and returns the index after it.
std::optional<size_t> parseClass(std::string_view s, size_t i, GlobToken& tok) {
  tok.kind = GlobToken::Kind::cls;
  size_t j = i + 1;
  if (j < s.size() && (s[j] == '!' || s[j] == '^')) {
    tok.negated = true;
    ++j;
  }
  for (bool first = true;; first = false) {
    if (j >= s.size()) return std::nullopt;
    if (s[j] == ']' && !first) return j + 1;
    auto lo = classMember(s, j);
    if (!lo) return std::nullopt;
    j += lo->size;
    char32_t hi = lo->value;
    if (j + 1 < s.size() && s[j] == '-' && s[j + 1] != ']') {
      auto upper = classMember(s, j + 1);
      if (!upper) return std::nullopt;
      hi = upper->value;
      j += 1 + upper->size;
    }
    tok.ranges.emplace_back(lo->value, hi);  // a reversed range holds nothing
  }
}

void finishElement(GlobAlternative& out, GlobElement& el, std::string_view raw) {
  if (raw == "**") {
    el.globstar = true;
    el.tokens.clear();
  }
  out.push_back(std::move(el));
  el = GlobElement{};
}

std::optional<GlobAlternative> tokenize(std::string_view s) {
  GlobAlternative out;
  GlobElement el;
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    GlobToken tok;
    // An escaped "/" is still the separator: an element never holds one.
    bool separator = c == '/' || (c == '\\' && i + 1 < s.size() && s[i + 1] == '/');
    if (separator) {
      finishElement(out, el, s.substr(start, i - start));
      i += c == '/' ? 1 : 2;
      start = i;
      continue;
    }
    if (c == '*') {
      ++i;
      if (!el.tokens.empty() && el.tokens.back().kind == GlobToken::Kind::star) continue;
      tok.kind = GlobToken::Kind::star;
    } else if (c == '?') {
      ++i;
      tok.kind = GlobToken::Kind::any;
    } else if (c == '[') {
      auto next = parseClass(s, i, tok);
      if (!next) return std::nullopt;
      i = *next;
    } else {
      if (c == '\\' && ++i >= s.size()) return std::nullopt;
      Rune r = decodeRune(s, i);
      tok.ch = r.value;
      i += r.size;
    }
    el.tokens.push_back(std::move(tok));
  }
  finishElement(out, el, s.substr(start));
  // A trailing "/" names a directory, and staged paths never end in one: the
  // empty last element stays, so "a/" is not the file "a". After "**" the
  // "/" makes every trailing "**" take no element: "a/**/" is "a" itself,
  // never what lies below it.
  bool trailingSeparator = out.size() > 1 && out.back().tokens.empty() && !out.back().globstar;
  if (trailingSeparator && out[out.size() - 2].globstar) {
    out.pop_back();
    while (!out.empty() && out.back().globstar) out.pop_back();
  }
  return out;
}

bool matchToken(const GlobToken& tok, char32_t r) {
  switch (tok.kind) {
    case GlobToken::Kind::literal: return tok.ch == r;
    case GlobToken::Kind::any: return true;
    case GlobToken::Kind::cls: {
      bool in = false;
      for (auto [lo, hi] : tok.ranges) in = in || (lo <= r && r <= hi);
      return in != tok.negated;
    }
    case GlobToken::Kind::star: break;
  }
  return false;
}

// Wildcard matching with one backtrack point: the last star seen takes one
// more character whenever the rest fails, which is enough because every
// other token takes exactly one character.
bool matchElement(const std::vector<GlobToken>& toks, std::string_view s) {
  size_t ti = 0, si = 0;
  size_t starTi = std::string_view::npos, starSi = 0;
  while (si < s.size()) {
    if (ti < toks.size() && toks[ti].kind == GlobToken::Kind::star) {
      starTi = ti++;
      starSi = si;
      continue;
    }
    if (ti < toks.size()) {
      Rune r = decodeRune(s, si);
      if (matchToken(toks[ti], r.value)) {
        ++ti;
        si += r.size;
        continue;
      }
    }
    if (starTi == std::string_view::npos) return false;
    ti = starTi + 1;
    starSi += decodeRune(s, starSi).size;
    si = starSi;
  }
  while (ti < toks.size() && toks[ti].kind == GlobToken::Kind::star) ++ti;
  return ti == toks.size();
}

// The same scheme one level up: "**" is the star, an element the character.
bool matchAlternative(const GlobAlternative& pat, const std::vector<std::string_view>& parts) {
  size_t pi = 0, si = 0;
  size_t starPi = std::string_view::npos, starSi = 0;
  while (si < parts.size()) {
    if (pi < pat.size() && pat[pi].globstar) {
      starPi = pi++;
      starSi = si;
      continue;
    }
    if (pi < pat.size() && matchElement(pat[pi].tokens, parts[si])) {
      ++pi;
      ++si;
      continue;
    }
    if (starPi == std::string_view::npos) return false;
    pi = starPi + 1;
    si = ++starSi;
  }
  while (pi < pat.size() && pat[pi].globstar) ++pi;
  return pi == pat.size();
}

}  // namespace

Glob compileGlob(std::string_view pattern) {
  Glob g;
  g.text = std::string(pattern);
  Expander ex{pattern};
  auto expanded = ex.sequence(false, 0);
  if (ex.bad) return g;
  for (const auto& alt : expanded) {
    auto tokens = tokenize(alt);
    if (!tokens) {
      g.alternatives.clear();
      return g;
    }
    g.alternatives.push_back(std::move(*tokens));
  }
  g.valid = true;
  return g;
}

std::vector<std::string_view> globPathElements(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool globMatchElements(const Glob& glob, const std::vector<std::string_view>& parts) {
  if (!glob.valid) return false;
  for (const auto& alt : glob.alternatives)
    if (matchAlternative(alt, parts)) return true;
  return false;
}

bool globMatch(const Glob& glob, std::string_view path) { return globMatchElements(glob, globPathElements(path)); }

bool matchGlob(std::string_view pattern, std::string_view path) { return globMatch(compileGlob(pattern), path); }

}  // namespace velk::precommit
