/*
 * Tests saving, loading, requiring and clearing the stored credentials, and the JSON text they are
 * kept in. The fixture points the configuration directory at a temporary folder through
 * environment variables, because the store functions take no path. The format tests at the end
 * need no fixture and work on strings alone. Checks of file modes are built only outside Windows.
 */
#include "secrets/credentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/path.h"
#include "platform/env.h"
#include "support/scoped_env.h"
#include "support/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velk::secrets {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Points the user configuration directory into a scratch folder.
class CredentialsStore : public ::testing::Test {
 protected:
  // These variables must be set before any store call, or a test could read, overwrite or delete
  // the credentials of the user running it.
  void SetUp() override {
    env_.set("HOME", home_.path);
    env_.set("XDG_CONFIG_HOME", configDir());
    env_.set("APPDATA", configDir());
  }

  // The fixture only names this directory and does not create it, so the store has to.
  std::string configDir() const { return base::joinPath({home_.path, "config"}); }
  std::string velkDir() const { return base::joinPath({configDir(), "velk"}); }
  std::string file() const { return base::joinPath({velkDir(), "gitops-sops-credentials.json"}); }

  // Every field is filled with a different value, so that a skipped or swapped field shows up
  // after a round trip.
  static StoredCredentials full() {
    StoredCredentials c;
    c.BackendURL = "https://api.example.test";
    c.AccessToken = "access-XYZ";
    c.RefreshToken = "refresh-XYZ";
    c.OrganizationID = "org-1";
    c.OrganizationSlug = "acme";
    c.OpenbaoAddr = "https://bao.example.test";
    c.OpenbaoToken = "bao-XYZ";
    c.OpenbaoNamespace = "ns-acme";
    c.TokenExpiresAt = "2026-01-02T03:04:05+01:00";
    return c;
  }

  // Members are destroyed in reverse order, so env_ goes before the folder its variables point to.
  TempDir home_;
  test::ScopedEnv env_;
};

TEST_F(CredentialsStore, PathIsInTheConfigDirectoryWhoseVelkFolderIsCreatedOwnerOnly) {
  // Asking for the path has a side effect: it creates the velk folder and any missing parents.
  auto path = credentialsPath();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, file());
  EXPECT_TRUE(fs::is_directory(base::fsPath(velkDir())));
#ifndef _WIN32
  EXPECT_EQ(test::modeOf(velkDir()), 0700);
  EXPECT_EQ(test::modeOf(configDir()), 0700);  // missing parents too
#endif
}

TEST_F(CredentialsStore, NoFileMeansNoCredentialsNotLoggedInAndClearSucceeds) {
  auto loaded = LoadCredentials();
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The result has two layers: the outer one reports failure, the inner one tells whether
  // credentials were stored. A missing file is a success with an empty inner value.
  EXPECT_FALSE(loaded->has_value());
  // A plain read creates the folder as well.
  EXPECT_TRUE(fs::is_directory(base::fsPath(velkDir())));

  auto required = RequireCredentials();
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message, "not logged in \u2014 run: velk secrets login");
  EXPECT_EQ(required.error().kind, base::ErrorKind::not_logged_in);

  EXPECT_TRUE(ClearCredentials());
}

TEST_F(CredentialsStore, EmptyOpenbaoTokenIsNotLoggedInEvenWithAnAccessToken) {
  test::writeFile(file(), R"({"backendUrl":"b","accessToken":"access-XYZ","organizationId":"o","openbaoToken":""})");
  auto loaded = LoadCredentials();
  ASSERT_TRUE(loaded && loaded->has_value());
  // The login state depends on the Openbao token; the access token alone is not enough.
  EXPECT_FALSE((*loaded)->loggedIn());
  auto required = RequireCredentials();
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message, "not logged in \u2014 run: velk secrets login");
}

TEST_F(CredentialsStore, SaveLeavesOutEmptyOptionalKeysInRecordOrderWithoutTrailingNewline) {
  StoredCredentials c;
  c.BackendURL = "https://api.example.test";
  c.AccessToken = "access-XYZ";
  c.OrganizationID = "org-1";
  ASSERT_TRUE(SaveCredentials(c));
  // organizationSlug is written even when empty, while the refresh token, the Openbao keys and the
  // expiry time are left out.
  EXPECT_EQ(test::readFile(file()),
            "{\n"
            "  \"backendUrl\": \"https://api.example.test\",\n"
            "  \"accessToken\": \"access-XYZ\",\n"
            "  \"organizationId\": \"org-1\",\n"
            "  \"organizationSlug\": \"\"\n"
            "}");
}

TEST_F(CredentialsStore, SaveWritesEveryKeyInRecordOrderAndLoadReadsItBack) {
  ASSERT_TRUE(SaveCredentials(full()));
  EXPECT_EQ(test::readFile(file()),
            "{\n"
            "  \"backendUrl\": \"https://api.example.test\",\n"
            "  \"accessToken\": \"access-XYZ\",\n"
            "  \"refreshToken\": \"refresh-XYZ\",\n"
            "  \"organizationId\": \"org-1\",\n"
            "  \"organizationSlug\": \"acme\",\n"
            "  \"openbaoAddr\": \"https://bao.example.test\",\n"
            "  \"openbaoToken\": \"bao-XYZ\",\n"
            "  \"openbaoNamespace\": \"ns-acme\",\n"
            "  \"tokenExpiresAt\": \"2026-01-02T03:04:05+01:00\"\n"
            "}");
  auto loaded = LoadCredentials();
  ASSERT_TRUE(loaded && loaded->has_value());
  // The first star unwraps the result, the second the optional inside it.
  const StoredCredentials& got = **loaded;
  const StoredCredentials want = full();
  EXPECT_EQ(got.BackendURL, want.BackendURL);
  EXPECT_EQ(got.AccessToken, want.AccessToken);
  EXPECT_EQ(got.RefreshToken, want.RefreshToken);
  EXPECT_EQ(got.OrganizationID, want.OrganizationID);
  EXPECT_EQ(got.OrganizationSlug, want.OrganizationSlug);
  EXPECT_EQ(got.OpenbaoAddr, want.OpenbaoAddr);
  EXPECT_EQ(got.OpenbaoToken, want.OpenbaoToken);
  EXPECT_EQ(got.OpenbaoNamespace, want.OpenbaoNamespace);
  EXPECT_EQ(got.TokenExpiresAt, want.TokenExpiresAt);
  EXPECT_TRUE(got.loggedIn());
}

#ifndef _WIN32
TEST_F(CredentialsStore, FileIsOwnerOnlyAlsoWhenAnOlderFileWasWiderAndNoTemporaryIsLeft) {
  test::writeFile(file(), "{}");
  // Mode 0644 lets group and others read the file. Saving must end with 0600, so the mode of an
  // existing file must not carry over.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  ASSERT_TRUE(SaveCredentials(full()));
  EXPECT_EQ(test::modeOf(file()), 0600);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(base::fsPath(velkDir()))) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "gitops-sops-credentials.json");
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(CredentialsStore, SaveIntoAnUnwritableFolderFailsAndKeepsTheOldFile) {
  // Permission bits do not stop root, so the save would not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_TRUE(SaveCredentials(full()));
  // The file itself stays writable for its owner, but no new entry can be created in the folder.
  // The save is expected to fail, so it must not fall back to overwriting the file in place.
  ASSERT_EQ(::chmod(velkDir().c_str(), 0500), 0);
  StoredCredentials other = full();
  other.OpenbaoToken = "bao-NEW";
  // The result is kept and checked only after the mode is restored, since a failing ASSERT leaves
  // the test at once and would leave the folder locked.
  auto saved = SaveCredentials(other);
  ::chmod(velkDir().c_str(), 0700);
  ASSERT_FALSE(saved);
  EXPECT_NE(test::readFile(file()).find("bao-XYZ"), std::string::npos);
  // The prefix bao- is common to the old and the new token, so neither may appear in the message.
  EXPECT_EQ(saved.error().message.find("bao-"), std::string::npos);
}
#endif

TEST_F(CredentialsStore, UnparsableFileFailsLoadAndRequire) {
  // The three inputs are a syntax error, a number where a string belongs, and an array where an
  // object belongs.
  for (std::string content : {"{not json", R"({"openbaoToken": 12})", "[]"}) {
    SCOPED_TRACE(content);
    test::writeFile(file(), content);
    auto loaded = LoadCredentials();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with("parse credentials: ")) << loaded.error().message;
    auto required = RequireCredentials();
    ASSERT_FALSE(required);
    // The parse error is passed on unchanged and is not reported as a missing login.
    EXPECT_EQ(required.error().message, loaded.error().message);
  }
}

TEST_F(CredentialsStore, ClearRemovesTheFile) {
  ASSERT_TRUE(SaveCredentials(full()));
  ASSERT_TRUE(ClearCredentials());
  EXPECT_FALSE(fs::exists(base::fsPath(file())));
  auto loaded = LoadCredentials();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(CredentialsStore, RequireLeavesTheProcessEnvironmentAlone) {
  // The values differ from those in full(), so an export into this process would be noticed.
  env_.set("VAULT_ADDR", "inherited");
  env_.set("VAULT_TOKEN", "inherited");
  env_.set("VAULT_NAMESPACE", "inherited");
  ASSERT_TRUE(SaveCredentials(full()));
  auto required = RequireCredentials();
  ASSERT_TRUE(required) << required.error().message;
  EXPECT_EQ(required->OpenbaoToken, "bao-XYZ");
  EXPECT_EQ(platform::GetEnv("VAULT_ADDR"), "inherited");
  EXPECT_EQ(platform::GetEnv("VAULT_TOKEN"), "inherited");
  EXPECT_EQ(platform::GetEnv("VAULT_NAMESPACE"), "inherited");
}

TEST_F(CredentialsStore, SessionEnvironmentForSopsKeepsEmptyValues) {
  StoredCredentials c = full();
  EXPECT_EQ(OpenbaoEnv(c), (std::vector<std::string>{"VAULT_ADDR=https://bao.example.test", "VAULT_TOKEN=bao-XYZ",
                                                     "VAULT_NAMESPACE=ns-acme"}));
  // An empty namespace still replaces one the user's environment holds.
  c.OpenbaoNamespace = "";
  // back() relies on the namespace being the last entry of the list.
  EXPECT_EQ(OpenbaoEnv(c).back(), "VAULT_NAMESPACE=");
}

TEST(CredentialsFormat, StringsAreEscapedAndReadBack) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and \\ backslash", R"("quote \" and \\ backslash")"},
      {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {std::string("nul\x01", 4), R"("nul\u0001")"},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
      {"sep\xE2\x80\xA8", R"("sep\u2028")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    StoredCredentials creds;
    creds.AccessToken = c.value;
    std::string text = serializeCredentials(creds);
    // The comma and line end are part of the search because organizationSlug still follows, even
    // when empty.
    EXPECT_NE(text.find("\"accessToken\": " + c.written + ",\n"), std::string::npos) << text;
    auto back = parseCredentials(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->AccessToken, c.value);
  }
}

TEST(CredentialsFormat, InvalidUTF8IsReplaced) {
  StoredCredentials creds;
  // The literal is split because a b directly after \xFF would be read as another hex digit.
  creds.OrganizationSlug =
      "a\xFF"
      "b";
  EXPECT_NE(serializeCredentials(creds).find(R"("organizationSlug": "a\ufffdb")"), std::string::npos);
}

TEST(CredentialsFormat, AbsentKeysLeaveFieldsEmptyAndUnknownKeysAreIgnored) {
  // The unknown key holds an object, so a whole nested value has to be skipped before openbaoToken
  // is read.
  auto c = parseCredentials(R"({"backendUrl":"b","extra":{"x":1},"openbaoToken":"t"})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->BackendURL, "b");
  EXPECT_EQ(c->OpenbaoToken, "t");
  EXPECT_EQ(c->AccessToken, "");
  EXPECT_EQ(c->TokenExpiresAt, "");
}

}  // namespace
}  // namespace velk::secrets
