#include <gtest/gtest.h>

#include "base/quote.h"

namespace velk::base {
namespace {

TEST(Quote, FollowsGoEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"velk", "\"velk\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xC3\xA9 \xE2\x86\x92", "\"caf\xC3\xA9 \xE2\x86\x92\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Quote, RuneAndBackquote) {
  EXPECT_EQ(quoteRune('v'), "'v'");
  EXPECT_EQ(quoteRune('\''), "'\\''");
  EXPECT_EQ(backquote("foo"), "`foo`");
  EXPECT_EQ(backquote("a`b"), "\"a`b\"");
  EXPECT_EQ(backquoteList({"foo"}), "[`foo`]");
  EXPECT_EQ(backquoteList({"foo", "bar"}), "[`foo` `bar`]");
  EXPECT_EQ(backquoteList({}), "[]");
}

}  // namespace
}  // namespace velk::base
