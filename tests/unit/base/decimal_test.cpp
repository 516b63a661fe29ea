/*
 * Pins down what parseDouble accepts, what it refuses and that the process locale has no say. The
 * last test changes that locale for the whole process and has to put it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/decimal.h"

namespace velk::base {
namespace {

TEST(Decimal, ReadsWholeDecimalNumbers) {
  struct Case {
    std::string text;
    double want;
  } cases[] = {
      {"0", 0},           {"-12", -12},
      {"0.5", 0.5},       {".5", 0.5},
      {"5.", 5},          {"1e3", 1000},
      {"1E+2", 100},      {"2.5e-3", 0.0025},
      {"17.4", 17.4},     {"123456789012345678", 123456789012345678.0},
      {"4e-320", 4e-320},
  };
  for (const auto& c : cases) {
    double got = -1;
    ASSERT_TRUE(parseDouble(c.text, got)) << c.text;
    EXPECT_DOUBLE_EQ(got, c.want) << c.text;
  }
}

// Out of range counts as refused in both directions: 1e400 is too large and 1e-400 would round to
// zero, while the subnormal 4e-320 above is accepted. The 42 shows that a refusal leaves the
// output untouched.
TEST(Decimal, RefusesWhatIsNotOneFiniteDecimalAndKeepsTheOutput) {
  for (std::string text : {"", "+1", " 1", "1 ", "1.5e", "1.2.3", "0x10", "inf", "-inf", "nan", "1e400", "-1e400",
                           "1e-400", "1,5", "e5", "-", "."}) {
    double got = 42;
    EXPECT_FALSE(parseDouble(text, got)) << text;
    EXPECT_EQ(got, 42) << text;
  }
}

TEST(Decimal, IgnoresTheProcessLocale) {
  // A locale whose decimal separator is a comma, if this machine has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the string it returned.
  std::string saved = previous ? previous : "C";
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      found = name;
      break;
    }
  }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // Both results are gathered first and checked after the locale is restored, so the checks run
  // under the old one.
  double got = 0;
  bool dot = parseDouble("2.5", got);
  double withComma = 0;
  bool comma = parseDouble("2,5", withComma);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(dot);
  EXPECT_DOUBLE_EQ(got, 2.5);
  EXPECT_FALSE(comma);
}

}  // namespace
}  // namespace velk::base
