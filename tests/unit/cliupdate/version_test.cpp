/*
 * Checks the labels made of version and build, and the rules by which Compare calls a release
 * newer. Compare works on whole labels: equal version parts leave the decision to the builds,
 * different ones to the numeric order of their pieces, and labels that lack a numeric build count
 * as newer when they differ. The functions need no files or server, so most cases are tables of
 * input and expected answer.
 */
#include <gtest/gtest.h>

#include "cliupdate/version.h"

namespace velk::cliupdate {
namespace {

// With the label left empty, Label() falls back to version and build.
Manifest release(std::string version, std::int64_t build, std::string label = "") {
  Manifest m;
  m.Version = std::move(version);
  m.Build = build;
  m.VersionLabel = std::move(label);
  return m;
}

TEST(CurrentVersionLabel, JoinsVersionAndBuild) {
  // Both parts are trimmed before they are joined. A build of 0 or blank is left out, and without
  // a version the label is empty whatever the build.
  struct Case {
    std::string version, build, label;
  } cases[] = {
      {"0.3.10", "25", "0.3.10-25"},
      {" 0.3.10 ", " 25\n", "0.3.10-25"},
      {"0.3.10", "0", "0.3.10"},
      {"0.3.10", "", "0.3.10"},
      {"0.3.10", "  ", "0.3.10"},
      {"", "25", ""},
      {"  ", "25", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((CurrentVersion{c.version, c.build}.Label()), c.label) << c.version << "/" << c.build;
  }
}

TEST(ManifestLabel, VersionLabelWinsAndBuildsBelowOneAreDropped) {
  EXPECT_EQ(release("0.3.11", 26).Label(), "0.3.11-26");
  EXPECT_EQ(release("0.3.11", 0).Label(), "0.3.11");
  EXPECT_EQ(release("0.3.11", -4).Label(), "0.3.11");
  EXPECT_EQ(release("0.3.11", 26, "1.0.0-rc1").Label(), "1.0.0-rc1");
}

TEST(ParseSemver, MissingOrBadPiecesCountAsZero) {
  using A = std::array<long long, 3>;
  EXPECT_EQ(parseSemver("0.3.10"), (A{0, 3, 10}));
  EXPECT_EQ(parseSemver("1.2"), (A{1, 2, 0}));
  // The v is not stripped: "v1" is no number, so that piece becomes 0 and the others keep their
  // places.
  EXPECT_EQ(parseSemver("v1.2.3"), (A{0, 2, 3}));
  EXPECT_EQ(parseSemver("1.2.3.4"), (A{1, 2, 3}));
  EXPECT_EQ(parseSemver("1.x.3"), (A{1, 0, 3}));
  EXPECT_EQ(parseSemver(""), (A{0, 0, 0}));
  EXPECT_EQ(parseSemver("+1.-2.3"), (A{1, -2, 3}));
  // Twenty nines do not fit a long long, and the piece becomes 0 instead of the largest value.
  EXPECT_EQ(parseSemver("1.2.99999999999999999999"), (A{1, 2, 0}));
}

TEST(SemverLess, ComparesNumericallyFromTheFirstPiece) {
  // As text "0.3.10" would sort before "0.3.9"; as numbers 9 is less than 10.
  EXPECT_TRUE(semverLess("0.3.9", "0.3.10"));
  EXPECT_FALSE(semverLess("0.3.10", "0.3.9"));
  EXPECT_FALSE(semverLess("0.3.10", "0.3.10"));
  EXPECT_TRUE(semverLess("0.9.9", "1.0.0"));
  EXPECT_FALSE(semverLess("2.0.0", "1.9.9"));
}

TEST(Compare, DecidesByBuildThenVersion) {
  // With no build on either side a different label is enough: 0.3.9 counts as newer than 0.3.10.
  // In the last row the label 0.3.10-25 hides the version "x", so both sides are equal.
  struct Case {
    std::string version, build;
    Manifest latest;
    bool newer;
  } cases[] = {
      {"0.3.10", "25", release("0.3.10", 26), true},
      {"0.3.10", "25", release("0.3.10", 25), false},
      {"0.3.10", "25", release("0.3.10", 24), false},
      // The version parts differ: the build numbers are not looked at.
      {"0.3.10", "25", release("0.3.9", 30), false},
      {"0.3.9", "30", release("0.3.10", 1), true},
      // A label without a build part differs, so it counts as newer.
      {"0.3.10", "25", release("0.3.10", 0), true},
      {"0.3.10", "0", release("0.3.9", 0), true},
      {"0.3.10", "0", release("0.3.10", 0), false},
      // A build part that is not a number: the labels differ.
      {"0.3.10", "25", release("", 0, "0.3.10-beta"), true},
      {"0.3.10", "25", release("x", 0, "0.3.10-25"), false},
  };
  for (const auto& c : cases) {
    auto r = Compare(c.version, c.build, c.latest);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.newer) << c.version << "-" << c.build << " vs " << c.latest.Label();
  }
}

TEST(Compare, EmptyLabelsCannotBeCompared) {
  // The build 25 does not help: without a version the current label is empty.
  auto r = Compare("", "25", release("0.3.11", 26));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, R"(cannot compare versions (current="" latest="0.3.11-26"))");
  r = Compare("0.3.10", "25", release("", 0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, R"(cannot compare versions (current="0.3.10-25" latest=""))");
}

}  // namespace
}  // namespace velk::cliupdate
