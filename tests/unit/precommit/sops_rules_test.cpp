// Which files a .sops.yaml says must be encrypted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "precommit/sops_rules.h"

namespace velk::precommit {
namespace {

using Regexes = std::vector<std::optional<std::string>>;

// Reduces a parsed file to its expressions, in file order, with an empty optional for a rule that
// has none. A parse failure is recorded here, so a case that wants an empty list still fails even
// though the returned list is empty too. The streamed message is evaluated only on failure, which
// is what makes calling error() there valid.
Regexes regexes(std::string_view content) {
  Regexes out;
  auto rules = parseSopsCreationRules(content);
  EXPECT_TRUE(rules.has_value()) << rules.error().message;
  if (!rules) return out;
  for (const auto& r : *rules) out.push_back(r.pathRegex);
  return out;
}

// Turns an evaluation error into a recorded test failure and false. A caller that expects false
// therefore cannot mistake an error for "not covered".
bool cover(const std::vector<SopsCreationRule>& rules, std::string_view path) {
  auto r = sopsRulesCover(rules, path);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r.value_or(false);
}

// The outer braces build the list and the inner ones its single rule.
std::vector<SopsCreationRule> one(std::string regex) { return {{std::move(regex)}}; }

TEST(SopsCreationRules, Parsing) {
  struct Case {
    std::string name;
    std::string content;
    Regexes want;
  };
  // Many values are escaped twice, by C++ and by YAML: the double-quoted row holds a\\.yaml in the
  // file, which YAML reads as a\.yaml. An absent path_regex gives an empty optional, while a null
  // or empty one gives an empty string. Keys nested deeper than the rule's own are ignored, as
  // "nested" is under key_groups. Anchors and folded text are accepted under other top-level keys,
  // though the next test refuses them inside the rules.
  const std::vector<Case> cases = {
      {"plain",
       "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/x\n",
       {"configurations/.*"}},
      {"quoted, and a rule without path_regex",
       "creation_rules:\n- path_regex: '\\.enc\\.yaml$'\n- hc_vault_transit_uri: k\n",
       {"\\.enc\\.yaml$", std::nullopt}},
      {"single quote doubled", "creation_rules:\n  - path_regex: 'it''s'\n", {"it's"}},
      {"double-quoted with a comment", "creation_rules:\n  - path_regex: \"a\\\\.yaml\"  # secrets\n", {"a\\.yaml"}},
      {"double-quoted escapes", "creation_rules:\n  - path_regex: \"\\x41\\u00e9\\t\\/\"\n", {"A\xC3\xA9\t/"}},
      {"plain value with a comment", "creation_rules:\n  - path_regex: a/.*  # secrets\n", {"a/.*"}},
      {"key after others",
       "creation_rules:\n  - hc_vault_transit_uri: k\n    path_regex: secrets/.*\n",
       {"secrets/.*"}},
      {"nested values are not the rule's",
       "creation_rules:\n  - key_groups:\n      - path_regex: nested\n        hc_vault: x\n    path_regex: own\n",
       {"own"}},
      {"another key's flow value does not decide coverage",
       "creation_rules:\n  - path_regex: a\n    key_groups: [{hc_vault: [x]}]\n",
       {"a"}},
      {"dash on a line of its own", "creation_rules:\n  -\n    path_regex: x\n  - path_regex: y\n", {"x", "y"}},
      {"comments, blank lines and CRLF",
       "# top\r\ncreation_rules:\r\n\r\n  # first\r\n  - path_regex: a\r\n  - path_regex: b\r\n",
       {"a", "b"}},
      {"next top-level key ends the list", "creation_rules:\n  - path_regex: a\nstores:\n  path_regex: b\n", {"a"}},
      {"quoted keys", "\"creation_rules\":\n  - 'path_regex': x\n", {"x"}},
      {"a document start, a byte-order mark", "\xEF\xBB\xBF---\ncreation_rules:\n  - path_regex: x\n", {"x"}},
      {"null and empty expressions take every file",
       "creation_rules:\n  - path_regex: ~\n  - path_regex: null\n  - path_regex:\n  - path_regex: ''\n",
       {"", "", "", ""}},
      {"what follows the document's end is not read", "creation_rules:\n  - path_regex: a\n...\n{not: yaml\n", {"a"}},
      {"flow list", "creation_rules: []\n", {}},
      {"no rules at all", "stores:\n  yaml:\n    indent: 2\n", {}},
      {"other keys may use any form", "stores: {yaml: {indent: 2}}\nx: &a 1\ny: >\n  folded\n", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(regexes(c.content), c.want) << c.name;
}

// A file this reader cannot take for certain is never read as "no rules".
TEST(SopsCreationRules, FilesThatCannotBeReadAreRefusedWithTheReason) {
  struct Case {
    std::string content;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"{\"creation_rules\": [{\"path_regex\": \"x\"}]}", "line 1: JSON and flow style"},
      {"[1, 2]\n", "line 1: JSON and flow style"},
      {"creation_rules: [{path_regex: x}]\n", "line 1: flow style"},
      {"creation_rules:\n  - {path_regex: x}\n", "line 2: flow style"},
      {"creation_rules:\n  - path_regex: [x]\n", "line 2: flow style"},
      {"base: &r\n  path_regex: x\ncreation_rules:\n  - *r\n", "line 4: anchors and aliases"},
      {"creation_rules:\n  - &r\n    path_regex: x\n", "line 2: anchors and aliases"},
      {"creation_rules:\n  - path_regex: *p\n", "line 2: anchors and aliases"},
      {"creation_rules:\n  - <<: *base\n", "line 2: merge keys"},
      {"creation_rules:\n  - key_groups:\n      - <<: *g\n", "line 3: merge keys"},
      {"creation_rules: *rules\n", "line 1: anchors and aliases"},
      {"creation_rules:\n  - path_regex: >\n      configurations/.*\n", "line 2: block scalars"},
      {"creation_rules:\n  - path_regex: |-\n      x\n", "line 2: block scalars"},
      {"creation_rules:\n  - path_regex: configurations/\n      .*\\.yaml\n", "line 3: a value that goes on"},
      {"creation_rules:\n  - path_regex: 'a\n      b'\n", "line 2: a quoted value that goes on"},
      {"creation_rules:\n  - path_regex: \"\\q\"\n", "line 2: an escape sequence"},
      {"creation_rules:\n  - path_regex: !!str x\n", "line 2: tags"},
      {"creation_rules:\n\t- path_regex: x\n", "line 2: a tab in the indentation"},
      {"creation_rules:\n  - path_regex: a\n    path_regex: b\n", "line 3: path_regex appears twice"},
      {"creation_rules:\n  - path_regex: a\ncreation_rules:\n  - path_regex: b\n",
       "line 3: creation_rules appears twice"},
      {"creation_rules: x\n", "line 1: creation_rules is not a list"},
      {"creation_rules:\n  path_regex: x\n", "line 2: creation_rules is not a list"},
      {"creation_rules:\n  - x\n", "line 2: a creation rule that is not a mapping"},
      {"creation_rules:\n  - path_regex: a\n---\ncreation_rules:\n  - path_regex: b\n",
       "line 3: more than one YAML document"},
      {"%YAML 1.2\n---\ncreation_rules: []\n", "line 1: YAML directives"},
      {"? creation_rules\n: []\n", "line 1: complex keys"},
      {"- path_regex: x\n", "line 1: not a key of a block mapping"},
  };
  for (const auto& c : cases) {
    auto r = parseSopsCreationRules(c.content);
    // Ends the test at the first file that is wrongly accepted, since the next line reads an error
    // that would not exist.
    ASSERT_FALSE(r.has_value()) << c.content;
    EXPECT_TRUE(r.error().message.starts_with(c.reason)) << c.content << "\n  gave: " << r.error().message;
  }
}

TEST(SopsCreationRules, Cover) {
  // One matching rule is enough. The first expression is anchored at both ends and allows exactly
  // one directory in the middle; the second may match anywhere in the path.
  std::vector<SopsCreationRule> rules = {{std::string("^configurations/[^/]+/custom\\.yaml$")},
                                         {std::string("\\.enc")}};
  EXPECT_TRUE(cover(rules, "configurations/dev/custom.yaml"));
  EXPECT_FALSE(cover(rules, "x/configurations/dev/custom.yaml"));
  EXPECT_TRUE(cover(rules, "deep/file.enc.json"));  // searched for, not anchored
  EXPECT_FALSE(cover(rules, "README.md"));
  EXPECT_TRUE(cover({{std::nullopt}}, "README.md"));  // no path_regex: every file
  EXPECT_TRUE(cover(one(""), "README.md"));           // an empty one too
  // With no rules nothing is covered, in contrast to a rule without an expression, which covers
  // everything.
  EXPECT_FALSE(cover({}, "anything"));
}

// The expressions are Go's, as sops reads them.
TEST(SopsCreationRules, GoRegularExpressionSyntax) {
  struct Case {
    std::string regex;
    std::string path;
    bool covered;
  };
  // Paths are matched as UTF-8: "\pL+" has to take the two-byte letters in the accented directory
  // name as letters, while the digits of "2024" do not qualify. A dot does not take a line feed
  // unless "(?s)" is set. Flags apply to the whole expression, so "(?i)" also lets "YAML" match
  // "yaml". The row of forty letters without a b must fail quickly; a backtracking matcher would
  // try every way of splitting them between the nested stars.
  const std::vector<Case> cases = {
      {"(?i)configurations/.*\\.yaml", "Configurations/Prod/custom.YAML", true},
      {"(?i)configurations/.*\\.yaml", "docs/readme.md", false},
      {"(?s)^a.b$", "a\nb", true},
      {"^a.b$", "a\nb", false},
      {"\\Aconfigurations/.*\\.yaml\\z", "configurations/dev/custom.yaml", true},
      {"\\Aconfigurations/.*\\.yaml\\z", "x/configurations/dev/custom.yaml", false},
      {"(?P<env>[a-z]+)/custom\\.yaml", "prod/custom.yaml", true},
      {"(?<env>[a-z]+)/custom\\.yaml", "prod/custom.yaml", true},  // Go's other spelling of a named group
      {"^(?<env>[a-z]+)/(?P<app>[a-z]+)$", "prod/web", true},
      {"^[(?<]+x$", "(?<x", true},  // inside a class: no group at all
      {"^[]a(?<]+$", "](?<", true},
      {"^\\(?<x>$", "<x>", true},  // an escaped parenthesis, then an optional one
      {"^\\(?<x>$", "(<x>", true},
      {"^\\pL+/secrets\\.yaml$", "\xC3\xA9t\xC3\xA9/secrets.yaml", true},
      {"^\\pL+/secrets\\.yaml$", "2024/secrets.yaml", false},
      {"^[[:alpha:]]+\\.enc$", "abc.enc", true},
      {"\\bsecret\\b", "my.secret.yaml", true},
      {"(?U)a+", "aaa", true},
      {"\\Q.enc\\E$", "x.enc", true},
      {"\\Q.enc\\E$", "xxenc", false},
      {"^(a*)*b$", std::string(40, 'a'), false},  // exponential for a backtracking matcher
      {"^(a*)*b$", std::string(40, 'a') + "b", true},
      {"^a{2,3}$", "aaa", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cover(one(c.regex), c.path), c.covered) << c.regex << " on " << c.path;
}

// An expression Go reads differently or not at all never covers nothing in
// silence: the rule is named with the reason.
TEST(SopsCreationRules, ExpressionsThatCannotBeReadNameTheRule) {
  struct Case {
    std::string regex;
    std::string reason;
  };
  // A single repetition count may not exceed 1000. In the nested row each count is within that
  // limit, but together they ask for a million copies, which is refused as well. The last pattern
  // is 3 MiB long.
  const std::vector<Case> cases = {
      {"(unclosed", "missing )"},
      {"^(a)\\1$", "invalid escape sequence"},  // a back-reference: Go has none
      {"a(?=b)", "invalid perl operator"},      // look-ahead: Go has none
      {"(?<=a)b", "invalid perl operator"},     // nor look-behind
      {"(?<!a)b", "invalid perl operator"},
      {"a{1001}", "invalid repetition size"},
      {"(a{1000}){1000}", "invalid repetition size"},
      {std::string(3 << 20, 'a'), "pattern too large"},  // beyond the compiler's memory limit
  };
  for (const auto& c : cases) {
    // The first rule already covers the path "ok", yet the unreadable second one must still be
    // reported. Stopping at the first match would hide a broken rule until some other path reached
    // it. Rules are numbered from 1 in the message.
    std::vector<SopsCreationRule> rules = {{std::string("^ok$")}, {c.regex}};
    auto r = sopsRulesCover(rules, "ok");
    ASSERT_FALSE(r.has_value()) << c.regex.substr(0, 40);
    EXPECT_TRUE(r.error().message.starts_with("creation rule 2: path_regex ")) << r.error().message;
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
    // Matters for the 3 MiB pattern above, which would otherwise be copied whole into the error
    // text.
    EXPECT_LT(r.error().message.size(), 400u);  // a long expression is shown cut short
  }
}

// Guards the lower side of the size limit: 102400 characters must compile, while the 3 MiB pattern
// in the test above is refused. The path "a.enc" matches only the second rule, so success shows
// that the long first rule did not turn into an error. The final path holds just 4096 of the
// letters, too few for the literal, so it is not covered.
TEST(SopsCreationRules, AHundredKilobyteLiteralIsRead) {
  std::string literal(100 * 1024, 'x');
  std::vector<SopsCreationRule> rules = {{literal}, {std::string("\\.enc$")}};
  auto r = sopsRulesCover(rules, "a.enc");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(*r);
  // The 200 letters sit in the middle of the path, so a long literal is searched for just like a
  // short one.
  EXPECT_TRUE(cover(one(literal.substr(0, 200)), "dir/" + literal.substr(0, 200) + ".yaml"));
  // A path as long as a file system takes.
  EXPECT_FALSE(cover(one(literal), "dir/" + std::string(4096, 'x') + ".yaml"));
}

}  // namespace
}  // namespace velk::precommit
