#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::precommit {

// Path globs over "/"-separated relative paths, letter case significant:
// "*" is any run of characters inside one element, "?" one character,
// "**" as a whole element any number of elements, "[...]" a class ("!" or "^"
// negates, "a-z" ranges, a leading "]" is literal), "{a,b}" alternatives
// (nested, possibly spanning "/"), "\" escapes the next character ("\/" is
// still the separator). A trailing "/" names a directory, which no staged
// path is: "a/", "*/" and "a/*/" match only paths that end in "/"; after
// "**" it lets the "**" take no element, so "a/**/" matches "a" itself and
// nothing below it, and "**/" matches nothing. A "}" outside any group is a
// literal, as in the shell ("{a,b}}" is "a}" or "b}").
//
// A glob is compiled once and matched against many paths; a glob that cannot
// be parsed compiles to one that matches nothing.

struct GlobToken {
  enum class Kind { literal, any, star, cls };
  Kind kind = Kind::literal;
  char32_t ch = 0;                                    // literal
  bool negated = false;                               // cls
  std::vector<std::pair<char32_t, char32_t>> ranges;  // cls, inclusive
};

struct GlobElement {
  bool globstar = false;  // the whole element is "**"
  std::vector<GlobToken> tokens;
};

// One brace alternative, split into path elements.
using GlobAlternative = std::vector<GlobElement>;

struct Glob {
  std::string text;
  bool valid = false;
  std::vector<GlobAlternative> alternatives;
};

// Brace expansion stops here: a glob with more alternatives than this is
// refused rather than compiled into something huge.
inline constexpr size_t kMaxGlobAlternatives = 1024;

Glob compileGlob(std::string_view pattern);
bool globMatch(const Glob& glob, std::string_view path);

// A path split at "/" once, for matching against several globs.
std::vector<std::string_view> globPathElements(std::string_view path);
bool globMatchElements(const Glob& glob, const std::vector<std::string_view>& elements);

// Compiles and matches once; for callers with a single path.
bool matchGlob(std::string_view pattern, std::string_view path);

}  // namespace velk::precommit
