/*
 * Compares the quoting helpers and escapeControls with exact byte strings. Inputs are spelled as
 * byte escapes where UTF-8 validity or control codes decide the result.
 */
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

// Text containing a backquote can't be backquoted, so it falls back to double quotes.
TEST(Quote, RuneAndBackquote) {
  EXPECT_EQ(quoteRune('v'), "'v'");
  EXPECT_EQ(quoteRune('\''), "'\\''");
  EXPECT_EQ(backquote("foo"), "`foo`");
  EXPECT_EQ(backquote("a`b"), "\"a`b\"");
  EXPECT_EQ(backquoteList({"foo"}), "[`foo`]");
  EXPECT_EQ(backquoteList({"foo", "bar"}), "[`foo` `bar`]");
  EXPECT_EQ(backquoteList({}), "[]");
}

// Names from files and tools reach the terminal through this: nothing of
// theirs may start an escape sequence, and ordinary names stay as they are.
TEST(EscapeControls, KeepsNamesAndDefusesTerminalSequences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Pixel 8 Pro", "Pixel 8 Pro"},
      {"caf\xC3\xA9 \\ \"x\" \xE2\x86\x92", "caf\xC3\xA9 \\ \"x\" \xE2\x86\x92"},
      {"a\x1b]52;c;ZXZpbA==\x07"
       "b",
       "a\\x1b]52;c;ZXZpbA==\\ab"},
      {"x\x1b[2Jy", "x\\x1b[2Jy"},
      {"line\nnext\r\t", "line\\nnext\\r\\t"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"c1 \xC2\x9B"
       "31m \xC2\x9D",
       "c1 \\u009b31m \\u009d"},
      {"raw \x9B\xff", "raw \\x9b\\xff"},
      {"nbsp\xC2\xA0ok", "nbsp\xC2\xA0ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << quote(c.in);
}

}  // namespace
}  // namespace velk::base
