/*
 * Tests how the time of the last update check is kept and how the background check uses it. The
 * state file holds the text of formatStateTime, so the first tests pin that text and what
 * parseStateTime takes back, and the next ones the saving and loading of the file. The fixture
 * then runs runBackgroundCheck against a loopback server with the time passed in, and notes what
 * the state file held when the request arrived, which makes the order of saving and fetching
 * visible. The last test goes through the scheduling call, which takes its settings from the
 * environment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "cliupdate/schedule.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "support/release_server.h"
#include "support/scoped_env.h"
#include "support/support.h"

namespace velk::cliupdate {
namespace {

using test::kInfo;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SysSeconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  // The fields are read as UTC: sys_days gives midnight UTC of the day, and the time of day is
  // added as plain durations.
  return SysSeconds{std::chrono::sys_days{std::chrono::year{y} / mo / d}} + std::chrono::hours{h} +
         std::chrono::minutes{mi} + std::chrono::seconds{s};
}

TEST(StateTime, FormatsRFC3339WithANumericOffset) {
  SysSeconds t = at(2025, 1, 31, 13, 5, 9);
  // The offset moves the clock reading but not the instant: 13:05:09 UTC at plus one hour reads
  // 14:05:09, and at minus five and a half hours 07:35:09.
  EXPECT_EQ(formatStateTime(t, 1h), "2025-01-31T14:05:09+01:00");
  EXPECT_EQ(formatStateTime(t, 0s), "2025-01-31T13:05:09Z");
  EXPECT_EQ(formatStateTime(t, -(5h + 30min)), "2025-01-31T07:35:09-05:30");
  // The shift carries into day, month and year: 23:30 on 31 December 2024 plus one hour is 00:30
  // on 1 January 2025.
  EXPECT_EQ(formatStateTime(at(2024, 12, 31, 23, 30, 0), 1h), "2025-01-01T00:30:00+01:00");
}

TEST(StateTime, ParsesWhatItWrites) {
  SysSeconds t = at(2025, 1, 31, 13, 5, 9);
  // 3600 is +01:00, -19800 is -05:30 and 45900 is +12:45, so a negative offset and minutes other
  // than zero both make the round trip.
  for (auto offset : {0s, 3600s, -19800s, 45900s}) {
    EXPECT_EQ(parseStateTime(formatStateTime(t, offset)), t) << formatStateTime(t, offset);
  }
  // The text has whole seconds, so a time with a fraction could not come back equal.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_EQ(parseStateTime(formatStateTime(now, localUTCOffset(now))), now);
}

TEST(StateTime, ParseRefusesAnythingElse) {
  // Each entry departs from the accepted form in one respect: space around it, a missing part, a
  // field out of range, a day the calendar lacks, or a misshapen offset.
  const char* bad[] = {
      "2025-01-31T14:05:09+01:00\n",  // the trailing line feed
      "2025-01-31T14:05:09+01:00 ",
      " 2025-01-31T14:05:09Z",
      "2025-01-31 14:05:09Z",
      "2025-01-31T14:05:09",
      "2025-01-31T14:05Z",
      "2025-02-30T14:05:09Z",
      "2025-13-01T14:05:09Z",
      "2025-01-31T24:00:00Z",
      "2025-01-31T14:60:09Z",
      "2025-01-31T14:05:60Z",
      "2025-01-31T14:05:09+1:00",
      "2025-01-31T14:05:09+01",
      "2025-01-31T14:05:09+24:00",
      "2025-01-31T14:05:09.Z",
      "",
      "yesterday",
  };
  for (const char* text : bad) EXPECT_FALSE(parseStateTime(text).has_value()) << text;
  // A fraction with digits is accepted and dropped, while the bare point in the list above is
  // refused.
  EXPECT_EQ(parseStateTime("2025-01-31T14:05:09.123456+01:00"), at(2025, 1, 31, 13, 5, 9));
  EXPECT_EQ(parseStateTime("2024-02-29T00:00:00Z"), at(2024, 2, 29, 0, 0, 0));
}

TEST(AutoUpdateDisabled, OnlyExactlyOne) {
  EXPECT_TRUE(autoUpdateDisabled("1"));
  // The value is neither trimmed nor read as a truth word, so " 1" and "true" leave updates on.
  for (const char* v : {"true", "0", "", " 1", "1 ", "yes", "TRUE"}) EXPECT_FALSE(autoUpdateDisabled(v)) << v;
  EXPECT_FALSE(autoUpdateDisabled(std::nullopt));
}

TEST(CheckState, SavedAtomicallyWithItsModes) {
  test::TempDir tmp;
  // The scratch directory starts out empty, so saving has to create cache and velk as well.
  std::string path = tmp.path + "/cache/velk/update-check.state";
  SysSeconds t = at(2025, 1, 31, 13, 5, 9);
  auto saved = saveCheckState(path, t);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  std::string text = test::readFile(path);
  EXPECT_EQ(text, formatStateTime(t, localUTCOffset(t)));
  // A line feed here would make the file unreadable for parseStateTime, and each run would then
  // check again.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(loadCheckState(path).value(), t);
  // Nothing but the state file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path + "/cache/velk"), fs::directory_iterator{}), 1);
#ifndef _WIN32
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(tmp.path + "/cache/velk").permissions() & fs::perms::all, fs::perms(0755));
#endif
}

TEST(CheckState, MissingAndBadFilesAreNoState) {
  test::TempDir tmp;
  EXPECT_FALSE(loadCheckState(tmp.path + "/none").has_value());
  test::writeFile(tmp.path + "/lf", "2025-01-31T14:05:09+01:00\n");
  EXPECT_FALSE(loadCheckState(tmp.path + "/lf").has_value());
}

// The background check against a real release server, with the state file in
// a scratch directory and the clock passed in.
class BackgroundCheckTest : public ::testing::Test {
 protected:
  // The release offered, 0.3.11-26, is newer than the 0.3.10-25 that check() passes by default.
  // With those defaults an empty output therefore means that the check was held off or failed.
  void SetUp() override {
    server_.serve("/m.json", 200, R"({"version": "0.3.11", "build": 26})");
    settings_.statePath = state_;
    settings_.manifestURL = server_.url("/m.json");
    // What the state file held when the manifest was asked for.
    server_.onRequest([this](const std::string&) { stateAtFetch_ = test::readFile(state_); });
  }

  void writeState(SysSeconds t) { test::writeFile(state_, formatStateTime(t, 0s)); }

  // Runs one check and returns what it printed.
  std::string check(const std::string& version = "0.3.10", const std::string& build = "25") {
    test::CapturedConsole io;
    runBackgroundCheck(version, build, settings_, now_, io);
    return io.err();
  }

  test::TempDir tmp_;
  // Built from tmp_, so it must stay declared after it. The server comes later still and is
  // destroyed first, while the strings its request handler uses are alive.
  std::string state_ = tmp_.path + "/cache/velk/update-check.state";
  std::string stateAtFetch_;
  test::ReleaseServer server_;
  CheckSettings settings_;
  // Taken once per test and cut to whole seconds, so that it can be compared for equality with
  // what was saved and the ages written by the tests are exact.
  SysSeconds now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
};

TEST_F(BackgroundCheckTest, NoStateChecksAndPrintsTheNotice) {
  std::string err = check();
  EXPECT_EQ(server_.requestCount("/m.json"), 1);
  EXPECT_EQ(err, kInfo +
                     "A new velk CLI release is available (0.3.11-26, current 0.3.10-25). Run: velk "
                     "cli-update update-now\n");
  EXPECT_EQ(loadCheckState(state_).value(), now_);
}

TEST_F(BackgroundCheckTest, FiftyNineMinutesAgoHoldsTheCheckOff) {
  writeState(now_ - 59min);
  std::string before = test::readFile(state_);
  EXPECT_EQ(check(), "");
  EXPECT_EQ(server_.requestCount("/m.json"), 0);
  // A check that is held off must not renew the stored time, or commands run often enough would
  // put the next check off for good.
  EXPECT_EQ(test::readFile(state_), before);
}

TEST_F(BackgroundCheckTest, SixtyMinutesAgoChecksAndSavesBeforeFetching) {
  writeState(now_ - 60min);
  std::string err = check();
  EXPECT_EQ(server_.requestCount("/m.json"), 1);
  EXPECT_NE(err, "");
  // The handler read the file while the request was being served. Had the save come after the
  // fetch, it would have seen the time of 60 minutes ago instead of now_.
  EXPECT_EQ(parseStateTime(stateAtFetch_), now_) << stateAtFetch_;
}

TEST_F(BackgroundCheckTest, TrailingLineFeedCountsAsNoState) {
  // One minute ago would hold the check off if the text could be read; the line feed alone makes
  // the check run.
  test::writeFile(state_, formatStateTime(now_ - 1min, 0s) + "\n");
  check();
  EXPECT_EQ(server_.requestCount("/m.json"), 1);
  EXPECT_EQ(loadCheckState(state_).value(), now_);
}

TEST_F(BackgroundCheckTest, StoredTimeInTheFutureHoldsTheCheckOff) {
  // The age comes out as minus three hours, which is below the sixty minutes a check needs.
  writeState(now_ + 3h);
  check();
  EXPECT_EQ(server_.requestCount("/m.json"), 0);
}

TEST_F(BackgroundCheckTest, NothingNewerMeansNothingPrinted) {
  EXPECT_EQ(check("0.3.11", "26"), "");
  EXPECT_EQ(server_.requestCount("/m.json"), 1);
}

TEST_F(BackgroundCheckTest, FailuresStaySilent) {
  settings_.manifestURL = server_.url("/missing.json");
  EXPECT_EQ(check(), "");
  EXPECT_EQ(server_.requestCount("/missing.json"), 1);
  // The time is saved although the fetch failed, so a server in trouble is not asked again by each
  // command within the hour.
  EXPECT_EQ(loadCheckState(state_).value(), now_);
}

TEST_F(BackgroundCheckTest, NoCacheDirectoryStillChecks) {
  // The path is a result that can carry an error. With no file there is nothing to hold the check
  // off, and the check goes on without saving.
  settings_.statePath = base::fail("LocalAppData is not set");
  EXPECT_NE(check(), "");
  EXPECT_EQ(server_.requestCount("/m.json"), 1);
}

TEST_F(BackgroundCheckTest, UnwritableStateStillChecks) {
  // A directory where the state file should be: it can be neither read nor
  // replaced.
  fs::create_directories(state_);
  EXPECT_NE(check(), "");
  EXPECT_EQ(server_.requestCount("/m.json"), 1);
}

}  // namespace
}  // namespace velk::cliupdate

namespace velk::cliupdate {
namespace {

// The first check's state is written on the calling thread, before the
// background task exists: a command that ends at once has still counted as
// a check. Once per process, so this is the only test that schedules.
TEST(ScheduleBackgroundCheck, StateIsWrittenBeforeItReturns) {
  test::TempDir home;
  test::ReleaseServer server;
  server.serve("/m.json", 200, R"({"version": "0.3.10", "build": 25})");
  // The background fetch waits, so it cannot be what wrote the state.
  server.holdUntil("/m.json", 2, 30s);
  test::ScopedEnv env;
  env.set("HOME", home.path);
  env.set("XDG_CACHE_HOME", home.path + "/cache");
  env.set("LOCALAPPDATA", home.path + "/cache");
  env.set("VELK_CLI_VERSION_URL", server.url("/m.json"));
  // Only "1" switches the check off, so this keeps it on whatever the surrounding environment had
  // set.
  env.set("VELK_CLI_DISABLE_AUTO_UPDATE", "0");
  auto path = statePath();
  ASSERT_TRUE(path.has_value());
  // Cut to whole seconds like the saved time; otherwise a save within the same second could look
  // earlier than this.
  auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

  // The task outlives the test, so its console holds nothing of the test.
  MaybeScheduleBackgroundCheck("0.3.10", "25", output::Console{[](std::string_view) {}, [](std::string_view) {}});
  auto saved = loadCheckState(*path);
  ASSERT_TRUE(saved.has_value()) << "no state when the call returned";
  EXPECT_GE(*saved, before);

  // The background task still asks for the manifest.
  for (int i = 0; i < 2000 && server.requestCount("/m.json") == 0; ++i) std::this_thread::sleep_for(10ms);
  // The loop gives up after 2000 waits of 10 ms, about 20 seconds, and the count is then still 0
  // here.
  EXPECT_EQ(server.requestCount("/m.json"), 1);
}

}  // namespace
}  // namespace velk::cliupdate
