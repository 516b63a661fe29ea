/*
 * Runs updateWith from the manifest to the replaced file, with a loopback server as the source and
 * a scratch file as the program. SetUp arranges an update that passes its checks, and a test then
 * alters the part it is about, such as the manifest, the body served or the options, before it
 * calls update(). That call returns the result together with the console text. Most refusals are
 * judged twice: by the error, and by expectUntouched(), which looks at the program and at what
 * lies beside it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/crypto.h"
#include "cliupdate/manifest.h"
#include "cliupdate/update.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "support/release_server.h"
#include "support/support.h"

namespace velk::cliupdate {
namespace {

using test::kInfo;
using test::kOK;

namespace fs = std::filesystem;

using test::sha256Hex;

std::set<std::string> filesIn(const std::string& dir) {
  // A set, because directory_iterator gives its entries in no particular order. Only names
  // directly in the directory are listed, subdirectories among them but not their contents.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Replaces a scratch "program" with a release served by a real loopback
// server, as update-now does with the running one.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(target_, kOld);
    // The digest and the body served next belong together. A test that serves another body must
    // list its digest too, or the checksum refuses it before the check under test is reached.
    serveManifest(sha256Hex(kNew));
    server_.serve(kReleasePath, 200, kNew);
    opts_.platformKey = platformKey();
    opts_.target = target_;
  }

  // No digest at all when sha is empty.
  void serveManifest(const std::string& sha) {
    // The fragment brings its own leading comma, so the manifest stays valid JSON when it is left
    // out.
    std::string digests = sha.empty() ? "" : R"(, "sha256": {")" + key_ + R"(": ")" + sha + R"("})";
    // The URL listed says latest, but the release is served under its label, 0.3.11-26, and
    // nothing is served at the listed path. An update can only succeed if the label takes the
    // place of latest in the URL.
    server_.serve("/m.json", 200,
                  R"({"version": "0.3.11", "build": 26, "downloads": {")" + key_ + R"(": ")" +
                      server_.url("/releases/latest/" + file_) + "\"}" + digests + "}");
  }

  struct Outcome {
    base::Result<void> result;
    std::string err;
  };
  // The defaults stand for a running 0.3.10-25, one release behind the manifest, so the update
  // goes ahead.
  Outcome update(const std::string& version = "0.3.10", const std::string& build = "25") {
    test::CapturedConsole io;
    auto r = updateWith(version, build, server_.url("/m.json"), opts_, io);
    return {r, io.err()};
  }

  // The listing catches what the contents cannot show: a download or a velk.old left behind is a
  // failure as well.
  void expectUntouched() {
    EXPECT_EQ(test::readFile(target_), kOld);
    EXPECT_EQ(filesIn(dir_), std::set<std::string>{"velk"});
  }

  static constexpr const char* kOld = "#!/bin/sh\necho old\n";
  // Has to be a real program that reports this label, since the updater runs a download before
  // installing it.
  const std::string kNew = test::releaseProgram("0.3.11-26");
  // Members are initialized in the order of declaration, and from here on they build on each
  // other: key_, file_, kReleasePath, and then tmp_, dir_, target_. Moving one above what it uses
  // would read a string not yet constructed.
  const std::string key_ = platformKey();
  const std::string file_ = artifactFilename(key_).value();
  const std::string kReleasePath = "/releases/0.3.11-26/" + file_;
  test::TempDir tmp_;
  std::string dir_ = tmp_.sub("bin");
  std::string target_ = dir_ + "/velk";
  test::ReleaseServer server_;
  UpdateOptions opts_;
};

TEST_F(UpdateTest, InstallsTheVerifiedRelease) {
  auto [r, err] = update();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(test::readFile(target_), kNew);
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"velk"});
#ifndef _WIN32
  // HTTP carries no file mode, so the updater itself has to make the download executable.
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
#endif
  EXPECT_EQ(err, kInfo + "Downloading velk 0.3.11-26 from " + server_.url(kReleasePath) + "...\n" + kOK +
                     "Updated velk CLI to 0.3.11-26.\n");
}

TEST_F(UpdateTest, AlreadyUpToDate) {
  auto [r, err] = update("0.3.11", "26");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(err, kOK + "velk CLI is already up to date (0.3.11-26).\n");
  // The decision falls on the manifest alone; the release file is not even asked for.
  EXPECT_EQ(server_.requestCount(kReleasePath), 0);
  expectUntouched();
}

TEST_F(UpdateTest, ChecksumMismatchIsRefused) {
  serveManifest(sha256Hex("something else"));
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "update checksum mismatch for " + server_.url(kReleasePath));
  // One request: the file was fetched and then refused, without a second try.
  EXPECT_EQ(server_.requestCount(kReleasePath), 1);
  expectUntouched();
}

TEST_F(UpdateTest, UpperCaseDigestIsAccepted) {
  std::string sha = sha256Hex(kNew);
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (auto& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serveManifest(sha);
  auto [r, err] = update();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(test::readFile(target_), kNew);
}

// The release server's own manifest lists no digests: the download is
// installed once it has run and named the manifest's label, and the user is
// told which check it passed.
TEST_F(UpdateTest, ManifestWithoutDigestInstallsAfterTheVersionRun) {
  serveManifest("");
  auto [r, err] = update();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(test::readFile(target_), kNew);
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"velk"});
  EXPECT_EQ(err, kInfo + "The manifest lists no sha256 for " + key_ + "; the download is checked by running it.\n" +
                     kInfo +
                     "Downloading velk 0.3.11-26 "
                     "from " +
                     server_.url(kReleasePath) + "...\n" + kOK + "Updated velk CLI to 0.3.11-26.\n");
}

// With or without a listed digest, a download that is no working program of
// this release for this platform is refused, and nothing is left of it.
TEST_F(UpdateTest, DownloadsThatAreNotThisReleaseAreRefused) {
  // The first 8192 bytes still pass as a program for this platform, so the damage shows only when
  // it is run.
  std::string truncated = kNew.substr(0, 8192);
  // The error is a beginning, not the whole message, because the rest can depend on the platform.
  // The script among the cases would print the right answer, so it has to be refused for its
  // format. The 5000 digits go past the 4096 bytes that are read as an answer.
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  } cases[] = {
      {"another label", test::releaseProgram("0.3.11-25"),
       "downloaded update reports \"velk version 0.3.11-25\" instead of \"velk version 0.3.11-26\""},
      {"no label", test::releaseProgram(""), "downloaded update does not run: exit status 1"},
      {"another CPU", test::forAnotherCPU(kNew), "downloaded update is built for "},
      {"not a program", "#!/bin/sh\necho velk version 0.3.11-26\n", "downloaded update is not a program for " + key_},
      {"truncated", truncated, "downloaded update does not run: "},
      {"answers at length", test::releaseProgram(std::string(5000, '9')),
       "downloaded update does not run: more than 4096 bytes of answer to --version"},
  };
  for (const auto& c : cases) {
    for (bool listed : {true, false}) {
      SCOPED_TRACE(c.name + (listed ? ", digest listed" : ", no digest"));
      server_.serve(kReleasePath, 200, c.body);
      // The digest listed is that of the bad body itself, so the checksum passes and the refusal
      // has to come from the checks after it.
      serveManifest(listed ? sha256Hex(c.body) : "");
      auto [r, err] = update();
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
      expectUntouched();
    }
  }
}

TEST_F(UpdateTest, AnotherCPUIsNamed) {
  std::string other = test::forAnotherCPU(kNew);
  server_.serve(kReleasePath, 200, other);
  serveManifest(sha256Hex(other));
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  // For linux_amd64 this gives linux and arm64, so the message must name linux_arm64 as found and
  // linux_amd64 as wanted.
  std::string os = key_.substr(0, key_.find('_'));
  std::string cpu = key_.ends_with("amd64") ? "arm64" : "amd64";
  EXPECT_EQ(r.error().message, "downloaded update is built for " + os + "_" + cpu + ", not " + key_);
}

// A release that never answers --version is ended and refused. The wait is
// long enough for the program to be past its start-up when it is ended, even
// under an emulated Windows on a loaded machine.
TEST_F(UpdateTest, ReleaseThatHangsIsRefused) {
  opts_.versionTimeout = std::chrono::milliseconds(1500);
  std::string hangs = test::releaseProgram("hang");
  server_.serve(kReleasePath, 200, hangs);
  serveManifest(sha256Hex(hangs));
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "downloaded update does not run: no answer to --version within 1500ms");
  expectUntouched();
}

TEST_F(UpdateTest, OverLongDownloadIsRefused) {
  // The body is one byte longer than the limit. It has to be refused for its length, not cut to
  // 4096 bytes and judged by those.
  opts_.limits.maxBytes = 4096;
  server_.serveGenerated(kReleasePath, 4097);
  serveManifest(sha256Hex(std::string(4096, 'x')));
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "download update: release file is larger than 4096 bytes; refusing a truncated update");
  expectUntouched();
}

TEST_F(UpdateTest, DownloadOfExactlyTheLimitIsInstalled) {
  // The limit is inclusive: a body of just this size is complete and must pass.
  opts_.limits.maxBytes = kNew.size();
  auto [r, err] = update();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(test::readFile(target_), kNew);
}

TEST_F(UpdateTest, HTTPFailureOfTheDownload) {
  server_.serve(kReleasePath, 404, "no such release");
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "download update: HTTP 404");
  expectUntouched();
}

TEST_F(UpdateTest, ManifestFailureIsReturnedUnchanged) {
  server_.serve("/m.json", 500, "");
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "fetch manifest: HTTP 500");
  // The failure comes before the first message, so the console stays empty.
  EXPECT_EQ(err, "");
}

TEST_F(UpdateTest, NoDownloadForThisPlatform) {
  // The manifest lists key_ alone, so any other key has no entry; the choice avoids picking this
  // machine's own.
  opts_.platformKey = key_ == "darwin_arm64" ? "linux_arm64" : "darwin_arm64";
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "no download URL for platform " + opts_.platformKey);
  expectUntouched();
}

TEST_F(UpdateTest, ReleaseBaseURLIsUsedInsteadOfDownloads) {
  // The base ends in a slash and the label and file name follow it, giving /mirror/0.3.11-26/ and
  // the file. The digest still comes from the manifest.
  opts_.releaseBase = server_.url("/mirror/");
  server_.serve("/mirror/0.3.11-26/" + file_, 200, kNew);
  auto [r, err] = update();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(server_.requestCount("/mirror/0.3.11-26/" + file_), 1);
  EXPECT_EQ(server_.requestCount(kReleasePath), 0);
  EXPECT_EQ(test::readFile(target_), kNew);
}

TEST_F(UpdateTest, FailedBackupLeavesTheOldProgram) {
  // A non-empty directory at the backup path can be neither removed nor
  // replaced by the target.
  test::writeFile(target_ + ".old/keep", "x");
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("backup current binary: ")) << r.error().message;
  EXPECT_EQ(test::readFile(target_), kOld);
  // The blocking directory stays, so expectUntouched() would not fit here; the download itself
  // must be gone.
  EXPECT_EQ(filesIn(dir_), (std::set<std::string>{"velk", "velk.old"}));
}

TEST_F(UpdateTest, FailedInstallPutsTheOldProgramBack) {
  std::string target = target_;
  opts_.rename = [target](const std::string& from, const std::string& to) -> base::Result<void> {
    // Fails only the rename that brings in the download. The one from velk.old back to the target
    // has the same destination and must work, or the old program could not be restored.
    if (to == target && !from.ends_with(".old")) return base::fail("rename {} {}: injected", from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return base::fail("{}", ec.message());
    return base::ok();
  };
  auto [r, err] = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("install update: rename ")) << r.error().message;
  expectUntouched();
}

TEST_F(UpdateTest, LeftoverBackupIsRemovedByTheNextUpdate) {
  test::writeFile(target_ + ".old", "the program of an earlier update");
  auto [r, err] = update();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(test::readFile(target_), kNew);
  // Both backups are gone: the one left over from before, and the one this update may have made.
  EXPECT_EQ(filesIn(dir_), std::set<std::string>{"velk"});
}

}  // namespace
}  // namespace velk::cliupdate
