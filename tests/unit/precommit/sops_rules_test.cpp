// Which files a .sops.yaml says must be encrypted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "precommit/sops_rules.h"

namespace velk::precommit {
namespace {

using Regexes = std::vector<std::optional<std::string>>;

Regexes regexes(std::string_view content) {
  Regexes out;
  for (const auto& r : parseSopsCreationRules(content)) out.push_back(r.pathRegex);
  return out;
}

TEST(SopsCreationRules, Parsing) {
  struct Case {
    std::string name;
    std::string content;
    Regexes want;
  };
  const std::vector<Case> cases = {
      {"plain",
       "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/x\n",
       {"configurations/.*"}},
      {"quoted, and a rule without path_regex",
       "creation_rules:\n- path_regex: '\\.enc\\.yaml$'\n- hc_vault_transit_uri: k\n",
       {"\\.enc\\.yaml$", std::nullopt}},
      {"single quote doubled", "creation_rules:\n  - path_regex: 'it''s'\n", {"it's"}},
      {"double-quoted with a comment", "creation_rules:\n  - path_regex: \"a\\\\.yaml\"  # secrets\n", {"a\\.yaml"}},
      {"plain value with a comment", "creation_rules:\n  - path_regex: a/.*  # secrets\n", {"a/.*"}},
      {"key after others",
       "creation_rules:\n  - hc_vault_transit_uri: k\n    path_regex: secrets/.*\n",
       {"secrets/.*"}},
      {"nested values are not the rule's",
       "creation_rules:\n  - key_groups:\n      - path_regex: nested\n        hc_vault: x\n    path_regex: own\n",
       {"own"}},
      {"dash on a line of its own", "creation_rules:\n  -\n    path_regex: x\n  - path_regex: y\n", {"x", "y"}},
      {"comments, blank lines and CRLF",
       "# top\r\ncreation_rules:\r\n\r\n  # first\r\n  - path_regex: a\r\n  - path_regex: b\r\n",
       {"a", "b"}},
      {"next top-level key ends the list", "creation_rules:\n  - path_regex: a\nstores:\n  path_regex: b\n", {"a"}},
      {"flow list", "creation_rules: []\n", {}},
      {"no rules at all", "stores:\n  yaml:\n    indent: 2\n", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(regexes(c.content), c.want) << c.name;
}

TEST(SopsCreationRules, Cover) {
  std::vector<SopsCreationRule> rules = {{std::string("^configurations/[^/]+/custom\\.yaml$")},
                                         {std::string("\\.enc")}};
  EXPECT_TRUE(sopsRulesCover(rules, "configurations/dev/custom.yaml"));
  EXPECT_FALSE(sopsRulesCover(rules, "x/configurations/dev/custom.yaml"));
  EXPECT_TRUE(sopsRulesCover(rules, "deep/file.enc.json"));  // searched for, not anchored
  EXPECT_FALSE(sopsRulesCover(rules, "README.md"));
  EXPECT_TRUE(sopsRulesCover({{std::nullopt}}, "README.md"));  // no path_regex: every file
  EXPECT_FALSE(sopsRulesCover({{std::string("(unclosed")}}, "(unclosed"));
  EXPECT_FALSE(sopsRulesCover({}, "anything"));
}

TEST(SopsCreationRules, ExpressionsFromTheRepositoryCannotStall) {
  // Exponential for a backtracking matcher.
  EXPECT_FALSE(sopsRulesCover({{std::string("^(a*)*b$")}}, std::string(40, 'a')));
  EXPECT_TRUE(sopsRulesCover({{std::string("^(a*)*b$")}}, std::string(40, 'a') + "b"));
  // Back-references cannot be matched without backtracking: such a rule covers nothing.
  EXPECT_FALSE(sopsRulesCover({{std::string("^(a)\\1$")}}, "aa"));
  // Numbers too large for the expression compiler's arithmetic cover nothing
  // instead of overflowing it; ordinary counts still work.
  EXPECT_FALSE(sopsRulesCover({{std::string("\\.enc\\9999999999999999999999")}}, ".enc"));
  EXPECT_FALSE(sopsRulesCover({{std::string("a{99999999999999999999}")}}, "a"));
  EXPECT_TRUE(sopsRulesCover({{std::string("^a{2,3}$")}}, "aaa"));
}

}  // namespace
}  // namespace velk::precommit
