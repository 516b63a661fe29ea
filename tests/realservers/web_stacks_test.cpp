// The web stacks under their real development servers.
#include <gtest/gtest.h>

#include "console_lines.h"
#include "harness.h"
#include "loopback.h"

namespace velk::test::real {
namespace {

std::string webRepo(const std::string& stack, const std::string& ports) {
  return R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":"web","techStack":")" +
         stack + R"(","ports":{)" + ports + "}}";
}

// Debian's Hugo serves the homepage port, and what its server starts goes
// with velk however velk is stopped.
TEST(RealHugo, ServesTheHomepagePortAndLeavesNothing) {
  int port = unusedPort();
  App app("hugo", webRepo("hugo", "\"homepage\":" + std::to_string(port) + ",\"web\":1"));
  servesAndStopsEveryWay(
      app, {.port = port,
            .bodyHas = "<h1>Demo Homepage</h1>",
            .logLines = {kInfo + "Going to run the Hugo Server at http://localhost:" + std::to_string(port) + "/\n"}});
}

}  // namespace
}  // namespace velk::test::real
