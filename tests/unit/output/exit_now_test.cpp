#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "executil/executil.h"
#include "support/support.h"

namespace velk::output {
namespace {

// The end runs nothing else, as _exit does on POSIX: on Windows no DLL's
// detach code either, which would deadlock on a lock held by the background
// update check's thread. What was printed arrives first.
TEST(ExitNow, EndsWithTheStatusAfterTheOutputAndRunsNoCleanUp) {
  test::TempDir markers;
  executil::Options o;
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::capture;
  o.timeout = std::chrono::seconds(60);
  auto r = executil::Run(VELK_EXIT_PROBE, {markers.path}, o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->status, 3) << r->err;
  EXPECT_EQ(r->out, "ending\n");
  std::set<std::string> ran;
  for (const auto& entry : std::filesystem::directory_iterator(markers.path))
    ran.insert(entry.path().filename().string());
  EXPECT_EQ(ran, std::set<std::string>{});
}

}  // namespace
}  // namespace velk::output
