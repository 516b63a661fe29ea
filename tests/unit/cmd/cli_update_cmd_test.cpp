// cli-update check in process: the manifest address comes from the host's
// environment, not the process's.
#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "support/release_server.h"

namespace velk::test {
namespace {

// Each test gets its own server and host. The manifest address must be in host_.env before execute
// runs, since that is where the command reads it.
class CLIUpdateHandler : public ::testing::Test {
 protected:
  // Serves the manifest with status 200 and points the host at it. The version becomes a JSON
  // string and the build a bare number, so ("0.3.11", 26) gives "version": "0.3.11", "build": 26.
  // The version is pasted in unescaped and must not hold a quote.
  void serveManifest(const std::string& version, int build) {
    server_.serve("/velk-cli-version.json", 200,
                  R"({"version": ")" + version + R"(", "build": )" + std::to_string(build) +
                      R"(, "updated_at": "2025-02-01T10:00:00Z", "downloads": {}})");
    host_.env["VELK_CLI_VERSION_URL"] = server_.url("/velk-cli-version.json");
  }

  ReleaseServer server_;
  FakeHost host_;
};

TEST_F(CLIUpdateHandler, CheckReportsUpToDate) {
  serveManifest("0.3.10", 25);
  auto r = execute(host_, {"cli-update", "check"}, "0.3.10", "25");
  EXPECT_EQ(r.err, kOK + "velk CLI is up to date (0.3.10-25).\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // One request proves that the check reached this server and did not fetch twice.
  EXPECT_EQ(server_.requestCount("/velk-cli-version.json"), 1);
}

TEST_F(CLIUpdateHandler, CheckReportsANewerRelease) {
  serveManifest("0.3.11", 26);
  auto r = execute(host_, {"cli-update", "check"}, "0.3.10", "25");
  EXPECT_TRUE(r.err.ends_with(kInfo + "Update available: 0.3.11-26 (current 0.3.10-25)\n")) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST_F(CLIUpdateHandler, AFailedCheckEndsWithStatusOne) {
  // serveManifest always answers 200, so the failing answer and the address are set by hand.
  server_.serve("/velk-cli-version.json", 503, "");
  host_.env["VELK_CLI_VERSION_URL"] = server_.url("/velk-cli-version.json");
  auto r = execute(host_, {"cli-update", "check"}, "0.3.10", "25");
  EXPECT_NE(r.err.find("fetch manifest: HTTP 503"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace velk::test
