// The glob matcher that decides which staged paths are protected.
#include <gtest/gtest.h>

#include <string>

#include "precommit/glob.h"

namespace velk::precommit {
namespace {

// One table row: whether the pattern should match the path. The pointers refer to string literals,
// which outlive the tests.
struct GlobCase {
  const char* pattern;
  const char* path;
  bool match;
};

// Carries no state of its own. Each row of the suites instantiated below becomes a separate test,
// so one failing row does not hide the others.
class GlobTable : public testing::TestWithParam<GlobCase> {};

// Runs each row through the one-step call and through a compiled glob, which must agree. Rows with
// unparsable patterns come through here too, so globMatch has to accept an invalid glob and answer
// false.
TEST_P(GlobTable, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(matchGlob(c.pattern, c.path), c.match) << "pattern " << c.pattern << " path " << c.path;
  // Compiled once and reused, the answer is the same.
  Glob g = compileGlob(c.pattern);
  // The second identical call shows that matching leaves nothing behind in the compiled glob that
  // could change a later answer.
  EXPECT_EQ(globMatch(g, c.path), c.match);
  EXPECT_EQ(globMatch(g, c.path), c.match);
}

// Without wildcards the pattern must equal the whole path: neither a longer path below it nor a
// shorter one above it matches. The empty pattern matches only the empty path.
INSTANTIATE_TEST_SUITE_P(
    Literals, GlobTable,
    testing::Values(GlobCase{".gitlab-ci.yml", ".gitlab-ci.yml", true},
                    GlobCase{".gitlab-ci.yml", "sub/.gitlab-ci.yml", false},  // no directory part: top level only
                    GlobCase{"GoogleService-Info.plist", "ios/Runner/GoogleService-Info.plist", false},
                    GlobCase{"google-services.json", "android/app/google-services.json", false},
                    GlobCase{"google-services.json", "google-services.json", true},
                    GlobCase{"README.md", "readme.md", false},  // letter case counts
                    GlobCase{"a/b", "a/b/c", false}, GlobCase{"a/b/c", "a/b", false}, GlobCase{"", "", true},
                    GlobCase{"", "a", false}));

// A star takes zero or more characters, a leading dot included, but no separator. Some rows need
// the matcher to give characters back: for "a*b*c" on "acbc" the first star takes "c" and the
// second takes nothing, and for "*x" on "xxxx" the star has to stop three characters in, not at
// the first x.
INSTANTIATE_TEST_SUITE_P(
    Stars, GlobTable,
    testing::Values(GlobCase{"env/*.generated.env", "env/dev.generated.env", true},
                    GlobCase{"env/*.generated.env", "env/.generated.env", true},
                    GlobCase{"env/*.generated.env", "env/sub/dev.generated.env", false},  // "*" stays in one element
                    GlobCase{"env/*.generated.env", "env/dev.generated.env.bak", false}, GlobCase{"*", "file", true},
                    GlobCase{"*", "dir/file", false}, GlobCase{"*", ".hidden", true}, GlobCase{"a*b*c", "abc", true},
                    GlobCase{"a*b*c", "axxbyyc", true}, GlobCase{"a*b*c", "axxbyyb", false},
                    GlobCase{"a*b*c", "acbc", true}, GlobCase{"*x", "xxxx", true},
                    GlobCase{"a**b", "a/b", false},  // "**" inside an element is "*"
                    GlobCase{"a**b", "axyb", true},
                    GlobCase{"gitops-configuration/configurations/*/generated.yaml",
                             "gitops-configuration/configurations/dev/generated.yaml", true},
                    GlobCase{"gitops-configuration/configurations/*/generated.yaml",
                             "configurations/dev/generated.yaml", false},
                    GlobCase{"gitops-configuration/configurations/*/generated.yaml",
                             "gitops-configuration/configurations/a/b/generated.yaml", false}));

INSTANTIATE_TEST_SUITE_P(Globstar, GlobTable,
                         testing::Values(GlobCase{".halcyra/**", ".halcyra/run-local.json", true},
                                         GlobCase{".halcyra/**", ".halcyra/a/b/c.json", true},
                                         GlobCase{".halcyra/**", ".halcyra", true},  // zero elements
                                         GlobCase{".halcyra/**", "x/.halcyra/run-local.json", false},
                                         GlobCase{".halcyra/**", ".halcyra2/x", false},
                                         GlobCase{"assets/firebase/**", "assets/firebase/options.json", true},
                                         GlobCase{"assets/firebase/**", "assets/firebase-old/options.json", false},
                                         GlobCase{"**/custom.yaml", "custom.yaml", true},
                                         GlobCase{"**/custom.yaml", "a/b/c/custom.yaml", true},
                                         GlobCase{"**/custom.yaml", "a/b/c/custom.yml", false},
                                         GlobCase{"a/**/z", "a/z", true}, GlobCase{"a/**/z", "a/b/c/z", true},
                                         GlobCase{"a/**/z", "a/b/c/y", false},
                                         GlobCase{"a/**/b/**/c", "a/x/b/y/b/z/c", true},
                                         GlobCase{"a/**/b/**/c", "a/x/c/b", false},
                                         GlobCase{"**", "any/thing/at/all", true}, GlobCase{"**/**", "x", true},
                                         GlobCase{"**/*.env", "deep/dir/.env", true}));

INSTANTIATE_TEST_SUITE_P(QuestionAndClasses, GlobTable,
                         testing::Values(GlobCase{"?.txt", "a.txt", true}, GlobCase{"?.txt", "ab.txt", false},
                                         GlobCase{"a?b", "a/b", false},    // "?" never takes the separator
                                         GlobCase{"?", "\xC3\xA9", true},  // one character, not one byte
                                         GlobCase{"??", "\xC3\xA9", false}, GlobCase{"[abc].md", "b.md", true},
                                         GlobCase{"[abc].md", "d.md", false}, GlobCase{"[a-c]x", "bx", true},
                                         GlobCase{"[a-c]x", "dx", false}, GlobCase{"[!a-c]x", "dx", true},
                                         GlobCase{"[!a-c]x", "ax", false}, GlobCase{"[^a-c]x", "dx", true},
                                         GlobCase{"[]]", "]", true},  // a leading "]" is a member
                                         GlobCase{"[!]]", "a", true}, GlobCase{"[!]]", "]", false},
                                         GlobCase{"[a-]", "-", true}, GlobCase{"[\\]]", "]", true},
                                         GlobCase{"[z-a]", "m", false},  // a reversed range is empty
                                         GlobCase{"[\xC3\xA9]", "\xC3\xA9", true}, GlobCase{"[{]", "{", true}));

// Groups behave as if written out into separate globs: "{a,{b,c}}x" stands for ax, bx and cx, and
// "{,pre}fix" for fix and prefix. Alternatives may contain separators, so "{env/x,y}" means
// "env/x" or "y", and "env" alone matches neither. A comma outside a group, or between escaped
// braces, is ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Braces, GlobTable,
    testing::Values(GlobCase{"{a,b}.json", "a.json", true}, GlobCase{"{a,b}.json", "b.json", true},
                    GlobCase{"{a,b}.json", "c.json", false}, GlobCase{"*.{yml,yaml}", "x.yaml", true},
                    GlobCase{"*.{yml,yaml}", "x.yml", true}, GlobCase{"*.{yml,yaml}", "x.json", false},
                    GlobCase{"{a,{b,c}}x", "cx", true},  // nested
                    GlobCase{"{,pre}fix", "fix", true},  // an empty alternative
                    GlobCase{"{,pre}fix", "prefix", true}, GlobCase{"{env/x,y}", "env/x", true},  // across "/"
                    GlobCase{"{env/x,y}", "env", false}, GlobCase{"a}b", "a}b", true},            // lone "}" is literal
                    GlobCase{"a,b", "a,b", true}, GlobCase{"\\{a,b\\}", "{a,b}", true}, GlobCase{"\\*", "*", true},
                    GlobCase{"\\*", "x", false}, GlobCase{"\\?", "?", true}));

INSTANTIATE_TEST_SUITE_P(SeparatorsAndStrayBraces, GlobTable,
                         testing::Values(GlobCase{"a/**/", "a", true},  // a trailing "/" names the directory itself
                                         GlobCase{"a/**/", "a/b/c", false}, GlobCase{"a/**/", "b", false},
                                         GlobCase{".halcyra/", ".halcyra", false}, GlobCase{"a/*/", "a/b", false},
                                         GlobCase{"a/*/", "a/b/c", false}, GlobCase{"/", "", false},
                                         GlobCase{"a\\/b", "a/b", true},  // an escaped separator is still one
                                         GlobCase{"a\\/b", "a\\/b", false}, GlobCase{"a\\/*", "a/x", true},
                                         GlobCase{"a\\/*", "ax", false}, GlobCase{"**\\/b", "x/y/b", true},
                                         GlobCase{"{a,b}\\/c", "b/c", true},
                                         // A "}" outside any group is a literal, as the shell reads it.
                                         GlobCase{"{a,b}}", "b}", true}, GlobCase{"{a,b}}", "a}", true},
                                         GlobCase{"{a,b}}", "b", false}, GlobCase{"{a,b}}", "a", false}));

// Staged paths name files: a glob ending in "/" names directories and matches
// no more than the same glob without it. Only "**" before the "/" reaches a
// path, the directory before it.
INSTANTIATE_TEST_SUITE_P(
    TrailingSeparator, GlobTable,
    testing::Values(GlobCase{"a/", "a", false}, GlobCase{"a/", "a/b", false}, GlobCase{"a/", "a/", true},
                    GlobCase{"*/", "a", false}, GlobCase{"*/", "a/b", false}, GlobCase{"*/", "a/", true},
                    GlobCase{"**/", "a", false}, GlobCase{"**/", "a/b", false}, GlobCase{"**/", "", false},
                    GlobCase{"a/*/", "a", false}, GlobCase{"a/*/", "a/b", false}, GlobCase{"a/*/", "a/b/c", false},
                    GlobCase{"a/*/", "a/b/", true}, GlobCase{"a/**/", "a", true}, GlobCase{"a/**/", "a/b", false},
                    GlobCase{"a/**/", "a/b/c", false}, GlobCase{"a/**/", "ab", false}, GlobCase{"a/**/**/", "a", true},
                    GlobCase{"a/**/**/", "a/b", false}, GlobCase{"**/**/", "a", false},
                    GlobCase{".halcyra/**/", ".halcyra", true},
                    GlobCase{".halcyra/**/", ".halcyra/run-local.json", false},
                    GlobCase{"a\\/", "a", false},  // an escaped trailing separator is one too
                    GlobCase{"{a,b}/", "a", false}, GlobCase{"{a/,b}", "a", false}, GlobCase{"{a/,b}", "b", true},
                    GlobCase{"{a/**/,b}", "a", true}, GlobCase{"/", "/", true}));

// A glob that cannot be parsed matches nothing, not even a path spelled exactly like it, so there
// is no fallback to literal text. In "[]" the bracket counts as the first member, which leaves the
// class without an end.
INSTANTIATE_TEST_SUITE_P(Unparsable, GlobTable,
                         testing::Values(GlobCase{"[abc", "a", false}, GlobCase{"[abc", "[abc", false},
                                         GlobCase{"{a,b", "a", false}, GlobCase{"{a,b", "{a,b", false},
                                         GlobCase{"abc\\", "abc", false}, GlobCase{"abc\\", "abc\\", false},
                                         GlobCase{"[a/b]", "a", false}, GlobCase{"[]", "]", false},
                                         GlobCase{"[!", "x", false}));

// The flag is the way to tell a glob that could not be read from one that simply did not match,
// since globMatch answers false for both.
TEST(Glob, UnparsableGlobsAreMarkedInvalid) {
  EXPECT_FALSE(compileGlob("[abc").valid);
  EXPECT_FALSE(compileGlob("{a,").valid);
  EXPECT_TRUE(compileGlob("{a,b}/[xy]*").valid);
}

TEST(Glob, BraceExplosionIsRefusedNotExpanded) {
  // Eleven groups of two: 2048 alternatives, more than a glob may expand to.
  std::string many;
  // Each group doubles the count. Eleven groups are refused and the ten below, with 1024
  // alternatives, are accepted, so the limit lies from 1024 up to 2047.
  for (int i = 0; i < 11; ++i) many += "{a,b}";
  EXPECT_FALSE(compileGlob(many).valid);
  std::string fewer;
  for (int i = 0; i < 10; ++i) fewer += "{a,b}";
  Glob g = compileGlob(fewer);
  // Stops here if the glob was refused, because an invalid glob matches nothing and the negative
  // check below would then pass for the wrong reason.
  ASSERT_TRUE(g.valid);
  EXPECT_TRUE(globMatch(g, "abababbbba"));
  // The first nine letters fit their groups and only the tenth, c, is in none, so the last group
  // must be checked as well.
  EXPECT_FALSE(globMatch(g, "abababbbbc"));
}

// The braces are balanced and hold a single alternative, so a limit on the number of alternatives
// would not catch this. Nesting depth needs a bound of its own.
TEST(Glob, DeepNestingIsRefused) {
  std::string deep(200, '{');
  deep += "a";
  deep += std::string(200, '}');
  EXPECT_FALSE(compileGlob(deep).valid);
}

TEST(Glob, ManyStarsStayFast) {
  // Backtracking over stars is linear per star, not exponential.
  std::string pattern;
  // The path has no b, so the match can fail only at the very end, after every star has found an
  // a. A matcher that retried all ways of sharing 4000 letters among 40 stars would practically
  // never finish. No time is measured: a regression shows as a test that hangs.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(matchGlob(pattern, std::string(4000, 'a')));
  std::string deep;
  // The same trap one level up, with whole elements in place of characters: 40 globstars over 400
  // directories, and a last element that never fits.
  for (int i = 0; i < 40; ++i) deep += "**/";
  deep += "x";
  std::string path;
  for (int i = 0; i < 400; ++i) path += "d/";
  path += "y";
  EXPECT_FALSE(matchGlob(deep, path));
}

}  // namespace
}  // namespace velk::precommit
