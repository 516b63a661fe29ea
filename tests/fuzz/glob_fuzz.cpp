// Pre-commit globs: the first line is the pattern, the rest the path.
#include <string>

#include "fuzz_input.h"
#include "precommit/glob.h"

namespace {

bool hasGlobSyntax(std::string_view s) { return s.find_first_of("*?[]{}\\!^") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::precommit;
  auto [pattern, path] = velk::fuzz::splitFirstLine(velk::fuzz::text(data, size));
  Glob g = compileGlob(pattern);
  bool whole = globMatch(g, path);
  velk::fuzz::require(whole == globMatchElements(g, globPathElements(path)), "split and whole paths match alike");
  velk::fuzz::require(whole == matchGlob(pattern, path), "the one-shot matcher agrees");
  // Paths never end in a separator, and a pattern's trailing one is ignored.
  if (g.valid && !hasGlobSyntax(pattern) && !pattern.ends_with('/'))
    velk::fuzz::require(globMatch(g, pattern), "a plain pattern matches itself");
  // A separator added at the end names a directory: it never adds a match
  // for a path that does not end in one (braces left out, since an
  // alternative may end in a separator of its own).
  if (g.valid && !pattern.ends_with('/') && !path.ends_with('/') &&
      pattern.find_first_of("{}") == std::string_view::npos) {
    std::string withSlash(pattern);
    withSlash += '/';
    velk::fuzz::require(!matchGlob(withSlash, path) || whole, "a trailing separator adds no match");
  }
  return 0;
}
