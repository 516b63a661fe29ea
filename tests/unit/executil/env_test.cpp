/*
 * Checks the pure helpers of the process layer, which need no child process: merging environment
 * entries, wording an exit status, and building the errors for a failed or missing program.
 * Outcome values are filled in by hand, so signals can be covered without killing anything.
 */
#include <gtest/gtest.h>

#include "executil/internal.h"

namespace velk::executil {
namespace {

TEST(MergeEnv, LaterEntryReplacesEarlierAtItsOwnPosition) {
  // The last entry for a name wins and keeps its own place: A=1, B=2 merged with A=9 gives B=2,
  // A=9. Duplicates within base follow the same rule. "A=" is a real, empty value, an entry
  // without an equals sign is kept, and an empty entry is dropped.
  struct Case {
    std::vector<std::string> base, extra, want;
  } cases[] = {
      {{"A=1", "B=2"}, {}, {"A=1", "B=2"}},
      {{"A=1", "B=2"}, {"C=3"}, {"A=1", "B=2", "C=3"}},
      {{"A=1", "B=2"}, {"A=9"}, {"B=2", "A=9"}},
      {{"A=1"}, {"A=2", "A=3"}, {"A=3"}},
      {{"A=1", "A=2"}, {}, {"A=2"}},
      {{"A=1"}, {"A="}, {"A="}},
      {{"A=x=y"}, {"B=1"}, {"A=x=y", "B=1"}},
      {{"path=/bin"}, {"PATH=/usr/bin"}, {"path=/bin", "PATH=/usr/bin"}},
      {{"NOEQUALS", ""}, {"A=1"}, {"NOEQUALS", "A=1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mergeEnv(c.base, c.extra, EnvKeys::caseSensitive), c.want) << testing::PrintToString(c.extra);
  }
}

TEST(MergeEnv, WindowsNamesIgnoreCase) {
  EXPECT_EQ(mergeEnv({"Path=C:\\a", "X=1"}, {"PATH=C:\\b"}, EnvKeys::caseInsensitive),
            (std::vector<std::string>{"X=1", "PATH=C:\\b"}));
  // Per-drive directories are named "=C:"; the leading '=' belongs to the name.
  EXPECT_EQ(mergeEnv({"=C:=C:\\x", "=D:=D:\\y"}, {"=c:=C:\\z"}, EnvKeys::caseInsensitive),
            (std::vector<std::string>{"=D:=D:\\y", "=c:=C:\\z"}));
}

TEST(ExitText, StatusAndSignal) {
  Outcome exited;
  exited.status = 128;
  EXPECT_EQ(ExitText(exited), "exit status 128");
#ifdef _WIN32
  // Windows children are never ended by a signal; their codes are unsigned.
  Outcome ctrlC;
  // 0xC000013A is 3221225786, too large for a signed int, so status holds a negative number and
  // the text has to be made from the unsigned value.
  ctrlC.status = static_cast<int>(0xC000013Au);
  EXPECT_EQ(ExitText(ctrlC), "exit status 3221225786");
#else
  Outcome killed;
  killed.status = 128 + 9;
  // The flag decides the wording; a status of 137 alone could also be an ordinary exit code.
  killed.signaled = true;
  EXPECT_EQ(ExitText(killed), "signal: killed");
  Outcome terminated;
  terminated.status = 128 + 15;
  terminated.signaled = true;
  EXPECT_EQ(ExitText(terminated), "signal: terminated");
#endif

  // The error keeps the number in code, so callers need not parse the message.
  auto e = ExitError(exited);
  EXPECT_EQ(e.message, "exit status 128");
  EXPECT_EQ(e.kind, base::ErrorKind::exit_status);
  EXPECT_EQ(e.code, 128);
}

TEST(NotFoundOnPath, QuotesTheName) {
  auto e = notFoundOnPath("no such\"prog");
  EXPECT_EQ(e.message, "exec: \"no such\\\"prog\": executable file not found in $PATH");
  EXPECT_EQ(e.kind, base::ErrorKind::not_found);
}

}  // namespace
}  // namespace velk::executil
