// The verified download against a release server on loopback: what is kept,
// what is refused, and that a refusal leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/crypto.h"
#include "base/file.h"
#include "base/path.h"
#include "net/download.h"
#include "support/release_server.h"
#include "support/support.h"

namespace velk::net {
namespace {

namespace fs = std::filesystem;
using Stage = DownloadFailure::Stage;

using test::sha256Hex;

// Lists one level, subdirectories included, without paths. As a set it compares the same whatever
// order the system lists entries in, and a leftover partial file shows up as an extra name.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(base::fsPath(dir))) names.insert(e.path().filename().string());
  return names;
}

// Each test gets a fresh server and an empty directory, so a file found there was put there by
// that test.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadRequest request(const std::string& path) {
    DownloadRequest req;
    req.url = server.url(path);
    // Runs only if Download asks for the file, and it creates the file exclusively: an existing
    // partial makes it fail rather than be overwritten. It uses the fixture through this, so the
    // request must not outlive the test.
    req.openPartial = [this] {
      ++opened;
      return base::createExclusive(partial, 0600);
    };
    return req;
  }

  test::ReleaseServer server;
  test::TempDir dir;
  // Built from dir.path, so dir has to be declared first.
  std::string partial = dir.path + "/tool.partial";
  int opened = 0;
};

TEST_F(DownloadTest, CompleteFileIsExecutableAndRemovedUnlessInstalled) {
  const std::string body = "a program\n" + std::string(100000, 'p');
  server.serve("/tool", 200, body);
  auto req = request("/tool");
  req.sha256 = sha256Hex(body);
  std::size_t progressed = 0;
  // The callback gets the size of each step, not a running total, so the steps must add up to the
  // body size.
  req.progress = [&](std::size_t n) { progressed += n; };
  {
    auto got = Download(req);
    ASSERT_TRUE(got) << got.error().cause.message;
    EXPECT_EQ(got->path(), partial);
    EXPECT_EQ(got->sha256(), sha256Hex(body));
    EXPECT_EQ(got->size(), body.size());
    EXPECT_EQ(test::readFile(partial), body);
#ifndef _WIN32
    // The file was created with mode 0600 and becomes executable only as part of a finished
    // download.
    EXPECT_EQ(fs::status(partial).permissions() & fs::perms::all, fs::perms(0755));
#endif
  }
  EXPECT_EQ(progressed, body.size());
  // The result's scope has ended without installAs, and its destructor removed the partial file.
  // The second download below needs that, since it creates the same path exclusively.
  EXPECT_TRUE(namesIn(dir.path).empty());

  auto got = Download(req);
  ASSERT_TRUE(got) << got.error().cause.message;
  ASSERT_TRUE(got->installAs(dir.path + "/tool"));
  EXPECT_EQ(test::readFile(dir.path + "/tool"), body);
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"tool"});
}

// The cap is inclusive: 4097 bytes fail against 4096 and pass against 4097.
TEST_F(DownloadTest, BodyOverTheCapIsRefusedAndNothingIsKept) {
  server.serveGenerated("/big", 4097);
  auto req = request("/big");
  req.maxBytes = 4096;
  auto got = Download(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::too_large);
  EXPECT_TRUE(namesIn(dir.path).empty());

  req.maxBytes = 4097;
  auto exact = Download(req);
  ASSERT_TRUE(exact) << exact.error().cause.message;
  EXPECT_EQ(exact->size(), 4097u);
}

TEST_F(DownloadTest, DigestMismatchNamesWhatArrivedAndLeavesNothing) {
  server.serve("/tool", 200, "not the release");
  auto req = request("/tool");
  req.sha256 = sha256Hex("the release");
  auto got = Download(req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::digest);
  // The failure carries the digest of the bytes received, not the expected one.
  EXPECT_EQ(got.error().got, sha256Hex("not the release"));
  EXPECT_TRUE(namesIn(dir.path).empty());
}

// Status 203 tells the two modes apart: any_success takes it, ok_only does not.
TEST_F(DownloadTest, StatusesOutsideWhatIsAcceptedLeaveNothing) {
  struct Case {
    int status;
    AcceptStatus accept;
    bool ok;
  } cases[] = {
      {200, AcceptStatus::ok_only, true},      {203, AcceptStatus::ok_only, false},
      {203, AcceptStatus::any_success, true},  {404, AcceptStatus::any_success, false},
      {500, AcceptStatus::any_success, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.serve("/tool", c.status, "body");
    auto req = request("/tool");
    req.accept = c.accept;
    // Declared inside the loop, so a kept file is removed before the next row opens the same path.
    auto got = Download(req);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().stage, Stage::status);
      EXPECT_EQ(got.error().cause.message, "HTTP " + std::to_string(c.status));
      EXPECT_EQ(got.error().cause.kind, base::ErrorKind::http_status);
      EXPECT_EQ(got.error().cause.code, c.status);
    }
  }
  EXPECT_TRUE(namesIn(dir.path).empty());
}

TEST_F(DownloadTest, PartialFileThatCannotBeOpenedIsReportedAsSuch) {
  server.serve("/tool", 200, "body");
  test::writeFile(partial, "another run's");
  auto got = Download(request("/tool"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::open);
  EXPECT_TRUE(got.error().cause.message.starts_with("open " + partial + ": ")) << got.error().cause.message;
  // Not this run's file: it stays.
  EXPECT_EQ(test::readFile(partial), "another run's");
}

// No expected digest is set here, yet the result still reports the one it computed.
TEST_F(DownloadTest, EmptyBodyIsAnEmptyFileAndAFailedTransferCreatesNone) {
  server.serve("/empty", 200, "");
  auto got = Download(request("/empty"));
  ASSERT_TRUE(got) << got.error().cause.message;
  EXPECT_EQ(test::readFile(partial), "");
  EXPECT_EQ(got->sha256(), sha256Hex(""));

  std::string dead;
  {
    // The server lives just long enough to hand out an address; after this block nobody answers
    // there.
    test::ReleaseServer gone;
    dead = gone.url("/tool");
  }
  DownloadRequest req = request("/tool");
  req.url = dead;
  // The first download opened the file once, so the count starts again. Its result still holds the
  // partial file, so opening it now would fail with a different stage.
  opened = 0;
  auto failed = Download(req);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, Stage::transfer);
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace velk::net
