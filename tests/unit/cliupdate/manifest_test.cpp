/*
 * Checks the path from a release manifest to a download: fetching the JSON, decoding it, working
 * out the version label and building the URL for one platform. Decoding and URL building are
 * tested on literal documents and hand-made manifests, fetching against a local server that plays
 * back fixed answers. Many tests compare whole error messages, so a change of wording breaks them.
 * The last test runs the chain up to the comparison with the running version.
 */
#include <gtest/gtest.h>

#include "cliupdate/manifest.h"
#include "cliupdate/version.h"
#include "support/captured_console.h"
#include "support/console_lines.h"
#include "support/release_server.h"

namespace velk::cliupdate {
namespace {

using test::kWarn;

TEST(DecodeManifest, ReadsEveryField) {
  // The "notes" key is not part of the manifest and must be skipped without an error.
  auto m = decodeManifest(R"({
    "version": "0.3.11", "build": 26, "version_label": "", "updated_at": "2025-02-01T10:00:00Z",
    "downloads": {"linux_amd64": "https://r.example/latest/velk-linux-amd64"},
    "sha256": {"linux_amd64": "ab12"},
    "notes": ["ignored"]
  })");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->Version, "0.3.11");
  EXPECT_EQ(m->Build, 26);
  EXPECT_EQ(m->UpdatedAt, "2025-02-01T10:00:00Z");
  EXPECT_EQ(m->Downloads.at("linux_amd64"), "https://r.example/latest/velk-linux-amd64");
  EXPECT_EQ(m->Sha256.at("linux_amd64"), "ab12");
}

// The messages name types in Go's notation, such as map[string]string. A wrong value inside an
// object is reported with its path, downloads.linux_amd64, while a wrong container is reported as
// downloads.
TEST(DecodeManifest, WrongTypesFail) {
  struct Case {
    std::string doc, error;
  } cases[] = {
      {R"({"version": 3})", "json: cannot unmarshal number into field version of type string"},
      {R"({"version": "1", "build": "26"})", "json: cannot unmarshal string into field build of type int64"},
      {R"({"version": "1", "downloads": ["a"]})",
       "json: cannot unmarshal array into field downloads of type map[string]string"},
      {R"({"version": "1", "downloads": {"linux_amd64": 1}})",
       "json: cannot unmarshal number into field downloads.linux_amd64 of type string"},
  };
  for (const auto& c : cases) {
    auto m = decodeManifest(c.doc);
    ASSERT_FALSE(m.has_value()) << c.doc;
    EXPECT_EQ(m.error().message, c.error);
  }
  // Broken JSON has to fail too; its message is left open here.
  EXPECT_FALSE(decodeManifest("{").has_value());
}

// The digests are our own addition to the format: one that is not an object
// of strings is left out, and the rest of the manifest still counts.
TEST(DecodeManifest, MalformedDigestsAreIgnored) {
  // One bad entry spoils the whole set: with "linux_arm64": true the good digest for linux_amd64
  // is dropped as well, so Sha256 is empty and never half filled. The flag records that something
  // was dropped.
  for (std::string sha :
       {R"("ab12")", R"(["ab12"])", R"({"linux_amd64": 1})", R"({"linux_amd64": "ab12", "linux_arm64": true})",
        R"({"linux_amd64": {"x": "ab12"}})", R"(0)", R"(false)"}) {
    SCOPED_TRACE(sha);
    auto m = decodeManifest(R"({"version": "0.3.11", "build": 26, "downloads": {"linux_amd64": "u"}, "sha256": )" +
                            sha + "}");
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(m->Label(), "0.3.11-26");
    EXPECT_EQ(m->Downloads.at("linux_amd64"), "u");
    EXPECT_TRUE(m->Sha256.empty());
    EXPECT_TRUE(m->Sha256Ignored);
  }
  // Null and an empty object carry no digests but are well formed, so they must not set the flag
  // that leads to a warning.
  for (std::string sha : {R"(null)", R"({})", R"({"linux_amd64": "ab12"})"}) {
    SCOPED_TRACE(sha);
    auto m = decodeManifest(R"({"version": "0.3.11", "sha256": )" + sha + "}");
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_FALSE(m->Sha256Ignored);
  }
}

// The warning depends on the flag alone and goes to the error stream, leaving standard output
// clear.
TEST(WarnAboutManifest, OneLineForIgnoredDigests) {
  Manifest m;
  test::CapturedConsole quiet;
  WarnAboutManifest(m, quiet);
  EXPECT_EQ(quiet.err(), "");
  m.Sha256Ignored = true;
  test::CapturedConsole io;
  WarnAboutManifest(m, io);
  EXPECT_EQ(io.err(), kWarn + "release manifest: ignoring a \"sha256\" that is not an object of strings\n");
  EXPECT_EQ(io.out(), "");
}

// Keys match whatever their case, and a null counts as a field that is absent.
TEST(DecodeManifest, NullAndOtherlyCasedKeys) {
  auto m = decodeManifest(R"({"Version": "1.0.0", "Downloads": {"linux_amd64": "u"}, "sha256": null})");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->Version, "1.0.0");
  EXPECT_EQ(m->Downloads.at("linux_amd64"), "u");
  EXPECT_TRUE(m->Sha256.empty());
}

// The key's underscore turns into a dash after "velk-", and Windows adds ".exe". A key outside the
// five listed is refused, even one made of known parts such as windows_arm64.
TEST(ArtifactFilename, KnownPlatformsAndRefusal) {
  EXPECT_EQ(artifactFilename("linux_amd64").value(), "velk-linux-amd64");
  EXPECT_EQ(artifactFilename("linux_arm64").value(), "velk-linux-arm64");
  EXPECT_EQ(artifactFilename("darwin_amd64").value(), "velk-darwin-amd64");
  EXPECT_EQ(artifactFilename("darwin_arm64").value(), "velk-darwin-arm64");
  EXPECT_EQ(artifactFilename("windows_amd64").value(), "velk-windows-amd64.exe");
  auto bad = artifactFilename("windows_arm64");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "unsupported platform key windows_arm64");
}

// Depends on the machine running the test: on a platform without a release file it fails and
// prints the key.
TEST(PlatformKey, NamesAReleaseFile) { EXPECT_TRUE(artifactFilename(platformKey()).has_value()) << platformKey(); }

// Only a whole path segment "latest" is replaced, and only the first one: "/latest/latest/f"
// becomes "/1.0/latest/f", while "velk-latest" stays as it is. A URL that already carries the
// label passes through unchanged.
TEST(VersionedDownloadURL, LatestGivesWayToTheLabel) {
  EXPECT_EQ(versionedDownloadURL("https://r.example/releases/latest/velk-windows-amd64.exe", "0.3.11-26"),
            "https://r.example/releases/0.3.11-26/velk-windows-amd64.exe");
  EXPECT_EQ(versionedDownloadURL("https://r.example/releases/0.3.11-26/velk-windows-amd64.exe", "0.3.11-26"),
            "https://r.example/releases/0.3.11-26/velk-windows-amd64.exe");
  EXPECT_EQ(versionedDownloadURL("https://r.example/latest/latest/f", "1.0"), "https://r.example/1.0/latest/f");
  EXPECT_EQ(versionedDownloadURL("https://r.example/velk-latest", "1.0"), "https://r.example/velk-latest");
}

// An empty label makes the manifest fall back to version and build, "0.3.11-26". The spaces around
// the URL are there so that the callers also test trimming, and windows_amd64 is the only
// download, so other keys test a missing one.
Manifest labelled(std::string label) {
  Manifest m;
  m.Version = "0.3.11";
  m.Build = 26;
  m.VersionLabel = std::move(label);
  m.Downloads["windows_amd64"] = "  https://r.example/releases/latest/velk-windows-amd64.exe ";
  return m;
}

TEST(DownloadURL, FromTheManifestsDownloads) {
  auto url = downloadURLFor(labelled(""), "windows_amd64", "");
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(*url, "https://r.example/releases/0.3.11-26/velk-windows-amd64.exe");

  // A base of nothing but spaces counts as no base, so the manifest's own download is used. The
  // explicit label takes precedence over version and build.
  url = downloadURLFor(labelled("2.0.0-rc1"), "windows_amd64", "  ");
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(*url, "https://r.example/releases/2.0.0-rc1/velk-windows-amd64.exe");
}

// With a base the URL is put together from base, label and file name, and the downloads are not
// consulted: linux_arm64 works although the manifest has no entry for it. The three spellings of
// the base must give one URL, with a single slash after it.
TEST(DownloadURL, ReleaseBaseReplacesTheDownloads) {
  for (std::string base :
       {"https://mirror.example/velk/", "https://mirror.example/velk", " https://mirror.example/velk/ "}) {
    auto url = downloadURLFor(labelled(""), "linux_arm64", base);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(*url, "https://mirror.example/velk/0.3.11-26/velk-linux-arm64");
  }
  auto url = downloadURLFor(labelled("9.9.9"), "windows_amd64", "https://mirror.example/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "https://mirror.example/9.9.9/velk-windows-amd64.exe");
  // With a base it is the file name that fails for an unknown key, so the message differs from the
  // one for a missing download.
  auto bad = downloadURLFor(labelled(""), "plan9_amd64", "https://mirror.example/");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "unsupported platform key plan9_amd64");
}

TEST(DownloadURL, Failures) {
  auto none = downloadURLFor(labelled(""), "linux_amd64", "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no download URL for platform linux_amd64");

  // A download of only spaces is treated as missing, so no empty URL gets out.
  Manifest blank = labelled("");
  blank.Downloads["windows_amd64"] = "  ";
  none = downloadURLFor(blank, "windows_amd64", "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no download URL for platform windows_amd64");

  // Neither a version nor a usable label is set. The base is given so that the lookup of a
  // download cannot fail first.
  Manifest unlabelled;
  unlabelled.VersionLabel = " ";
  auto missing = downloadURLFor(unlabelled, "windows_amd64", "https://mirror.example");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "manifest missing version label");
}

// GoogleTest makes a new fixture object for each test, so every test starts with a server that has
// no paths served.
class FetchManifestTest : public ::testing::Test {
 protected:
  test::ReleaseServer server_;
};

TEST_F(FetchManifestTest, ReadsTheManifest) {
  server_.serve("/m.json", 200, R"({"version": "0.3.11", "build": 26})");
  auto m = FetchManifest(server_.url("/m.json"));
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->Label(), "0.3.11-26");
}

TEST_F(FetchManifestTest, Failures) {
  // The body is valid JSON, so the failure can only come from the status.
  server_.serve("/gone.json", 404, "{}");
  server_.serve("/bad.json", 200, "{not json");
  server_.serve("/noversion.json", 200, R"({"build": 26})");
  server_.serve("/typed.json", 200, R"({"version": 1})");
  auto m = FetchManifest(server_.url("/gone.json"));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message, "fetch manifest: HTTP 404");
  m = FetchManifest(server_.url("/bad.json"));
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().message.starts_with("parse manifest: ")) << m.error().message;
  m = FetchManifest(server_.url("/noversion.json"));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message, "manifest missing version");
  // The decoder's message comes through whole, behind the "parse manifest: " prefix. A missing
  // version is found after parsing and has no such prefix.
  m = FetchManifest(server_.url("/typed.json"));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message, "parse manifest: json: cannot unmarshal number into field version of type string");
}

TEST_F(FetchManifestTest, TransportFailureIsWrapped) {
  // Declared outside the block because the URL has to outlive the server: the fetch must run after
  // the server is destroyed.
  std::string url;
  {
    test::ReleaseServer gone;
    url = gone.url("/m.json");
  }
  auto m = FetchManifest(url);
  ASSERT_FALSE(m.has_value());
  // Only the start of the message is fixed; the reason after it comes from the transport.
  EXPECT_TRUE(m.error().message.starts_with("fetch manifest: GET \"" + url + "\": ")) << m.error().message;
}

TEST_F(FetchManifestTest, BodyIsCutAtOneMiB) {
  // The document takes 21 bytes, so the limit falls inside the spaces, 21 bytes before their end.
  // Were "garbage" read as well, parsing would fail.
  std::string doc = R"({"version": "0.3.11"})";
  // Padding past the limit is never read, so the document stays whole.
  server_.serve("/padded.json", 200, doc + std::string(kManifestMaxBytes, ' ') + "garbage");
  auto m = FetchManifest(server_.url("/padded.json"));
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->Version, "0.3.11");

  // A document longer than the limit is cut inside and no longer parses.
  server_.serve("/long.json", 200, R"({"version": "0.3.11", "x": ")" + std::string(kManifestMaxBytes, 'a') + R"("})");
  m = FetchManifest(server_.url("/long.json"));
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().message.starts_with("parse manifest: ")) << m.error().message;
}

// With equal versions the build decides: 26 is newer than 25 but not newer than 26.
TEST_F(FetchManifestTest, CheckComparesWithTheRunningVersion) {
  server_.serve("/m.json", 200, R"({"version": "0.3.10", "build": 26})");
  auto r = Check("0.3.10", "25", server_.url("/m.json"));
  ASSERT_TRUE(r.has_value()) << r.error().error.message;
  EXPECT_TRUE(r->newer);
  r = Check("0.3.10", "26", server_.url("/m.json"));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->newer);
  // Without a running version there is nothing to compare, and the check fails. The error still
  // carries the fetched manifest, so a caller can name the release that is available.
  r = Check("", "26", server_.url("/m.json"));
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().manifest.has_value());
  EXPECT_EQ(r.error().manifest->Label(), "0.3.10-26");
}

}  // namespace
}  // namespace velk::cliupdate
