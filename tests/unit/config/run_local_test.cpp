/*
 * Checks how JSON text becomes a RunLocal value and which exact message comes back when it cannot.
 * The ParseRunLocal tests hand text straight to the parser, while the LoadRunLocal tests write
 * .halcyra/run-local.json into a fresh directory and go through the loader, whose read and parse
 * errors carry the relative path. Both calls return either a config or an error, so the tests
 * assert has_value() before they look at either side. Mobile, Backend and Expo are optional blocks
 * that stay empty when the JSON lacks them; the remaining fields fall back to zero, false or
 * empty, apart from the version, which becomes 1.
 */
#include <gtest/gtest.h>

#include "config/run_local.h"
#include "support/support.h"

namespace velk::config {
namespace {

using test::TempDir;
using test::writeFile;

// Each value differs from what a missing key would give (version 2 and not 1, flags true, ports
// nonzero), so a key that is no longer read shows up as a failure. A new field should get a
// non-default value here too.
TEST(ParseRunLocal, ReadsEveryBlock) {
  auto cfg = parseRunLocal(R"({
    "version": 2,
    "projectId": "p-demo",
    "repoId": "r-app",
    "displayName": "Demo App",
    "category": "apps",
    "techStack": "flutter",
    "ports": {"web": 3000, "appPortBase": 41000, "stride": 20, "mobileSlots": 4, "backendApi": 4000, "homepage": 1313},
    "whitelabel": {"enabled": true, "perVariant": true},
    "mobile": {"defaultTarget": "chrome", "targets": ["chrome", "ios"], "hasIos": true, "hasAndroid": true,
               "hasMacos": true, "hasWindows": true, "hasLinux": true, "hasWeb": true},
    "backend": {"projectName": "demo", "needsDocker": true},
    "envFiles": [".env", "/abs/.env.local"],
    "precommit": {"protectedGlobs": [".halcyra/**", "*.lock"]},
    "expo": {"firebaseEnabled": true, "hasIos": true, "hasAndroid": true, "hasWeb": true}
  })");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  EXPECT_EQ(cfg->Version, 2);
  EXPECT_EQ(cfg->ProjectID, "p-demo");
  EXPECT_EQ(cfg->RepoID, "r-app");
  EXPECT_EQ(cfg->DisplayName, "Demo App");
  EXPECT_EQ(cfg->Category, "apps");
  EXPECT_EQ(cfg->TechStack, "flutter");
  EXPECT_EQ(cfg->ports.Web, 3000);
  EXPECT_EQ(cfg->ports.AppPortBase, 41000);
  EXPECT_EQ(cfg->ports.Stride, 20);
  EXPECT_EQ(cfg->ports.MobileSlots, 4);
  EXPECT_EQ(cfg->ports.BackendAPI, 4000);
  EXPECT_EQ(cfg->ports.Homepage, 1313);
  EXPECT_TRUE(cfg->whitelabel.Enabled);
  EXPECT_TRUE(cfg->whitelabel.PerVariant);
  // The assertion comes first because reading through an empty optional is undefined behaviour;
  // the same holds for Backend and Expo below.
  ASSERT_TRUE(cfg->Mobile.has_value());
  EXPECT_EQ(cfg->Mobile->DefaultTarget, "chrome");
  EXPECT_EQ(cfg->Mobile->Targets, (std::vector<std::string>{"chrome", "ios"}));
  EXPECT_TRUE(cfg->Mobile->HasIos && cfg->Mobile->HasAndroid && cfg->Mobile->HasMacOS && cfg->Mobile->HasWindows &&
              cfg->Mobile->HasLinux && cfg->Mobile->HasWeb);
  ASSERT_TRUE(cfg->Backend.has_value());
  EXPECT_EQ(cfg->Backend->ProjectName, "demo");
  EXPECT_TRUE(cfg->Backend->NeedsDocker);
  // Relative and absolute entries both come back as written; parsing does not resolve them against
  // the repository.
  EXPECT_EQ(cfg->EnvFiles, (std::vector<std::string>{".env", "/abs/.env.local"}));
  EXPECT_EQ(cfg->Precommit.ProtectedGlobs, (std::vector<std::string>{".halcyra/**", "*.lock"}));
  ASSERT_TRUE(cfg->Expo.has_value());
  EXPECT_TRUE(cfg->Expo->FirebaseEnabled && cfg->Expo->HasIos && cfg->Expo->HasAndroid && cfg->Expo->HasWeb);
}

// Case is ignored for top-level keys and inside blocks alike: "hasIOS" here fills the same field
// as "hasIos" in the test above.
TEST(ParseRunLocal, KeysMatchIgnoringCase) {
  auto cfg = parseRunLocal(R"({"TechStack": "nextjs", "PORTS": {"Web": 3100}, "mobile": {"hasIOS": true}})");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  EXPECT_EQ(cfg->TechStack, "nextjs");
  EXPECT_EQ(cfg->ports.Web, 3100);
  ASSERT_TRUE(cfg->Mobile.has_value());
  EXPECT_TRUE(cfg->Mobile->HasIos);
}

// One file content with the checks its loaded config must pass; the name labels failures.
struct LoadCase {
  const char* name;
  const char* content;  // nullptr: no file
  std::function<void(const RunLocal&)> check;
};

TEST(LoadRunLocal, Loads) {
  const LoadCase cases[] = {
      {"empty object is version 1 with nothing else", "{}",
       [](const RunLocal& c) {
         // A missing version gives 1, the same as an explicit 0 in the next case.
         EXPECT_EQ(c.Version, 1);
         EXPECT_EQ(c.ProjectID, "");
         EXPECT_EQ(c.TechStack, "");
         // A port that is not given reads as 0, so code using the config has to treat 0 as not
         // set.
         EXPECT_EQ(c.ports.Web, 0);
         EXPECT_EQ(c.ports.Stride, 0);
         EXPECT_EQ(c.ports.MobileSlots, 0);
         EXPECT_FALSE(c.whitelabel.Enabled);
         EXPECT_FALSE(c.Mobile.has_value());
         EXPECT_FALSE(c.Backend.has_value());
         EXPECT_FALSE(c.Expo.has_value());
         EXPECT_TRUE(c.EnvFiles.empty());
         EXPECT_TRUE(c.Precommit.ProtectedGlobs.empty());
       }},
      {"version 0 is read as 1", R"({"version": 0, "techStack": "hugo"})",
       [](const RunLocal& c) { EXPECT_EQ(c.Version, 1); }},
      {"other versions are kept", R"({"version": 3, "techStack": "hugo", "ports": {"homepage": 1313}})",
       [](const RunLocal& c) {
         // No upper limit is put on the version: 3 loads, and the other keys are read as usual.
         EXPECT_EQ(c.Version, 3);
         EXPECT_EQ(c.TechStack, "hugo");
         EXPECT_EQ(c.ports.Homepage, 1313);
       }},
      {"null mobile block is no block", R"({"techStack": "flutter", "mobile": null, "ports": {"appPortBase": 41000}})",
       [](const RunLocal& c) {
         // A JSON null leaves the optional empty, just like a missing key, and the ports after it
         // are still read.
         EXPECT_FALSE(c.Mobile.has_value());
         EXPECT_EQ(c.ports.AppPortBase, 41000);
       }},
      {"keys of newer platform versions are ignored",
       R"({"techStack": "nestjs", "futureKey": {"a": [1, 2]}, "ports": {"backendApi": 4000, "grpc": "x"},
           "backend": {"projectName": "api", "newFlag": true}})",
       [](const RunLocal& c) {
         // Unknown keys are skipped at the top level, in ports and in backend. Their types are not
         // checked either: the string under ports.grpc passes although the known ports must be
         // integers.
         EXPECT_EQ(c.TechStack, "nestjs");
         EXPECT_EQ(c.ports.BackendAPI, 4000);
         ASSERT_TRUE(c.Backend.has_value());
         EXPECT_EQ(c.Backend->ProjectName, "api");
       }},
  };
  // A fresh directory per case keeps one file from leaking into the next. The trace adds the case
  // name to failures raised inside the check function, whose own line number would not tell which
  // case ran.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    writeFile(root.path + "/.halcyra/run-local.json", c.content);
    auto cfg = LoadRunLocal(root.path);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
    c.check(*cfg);
  }
}

// Three states of the disk give one message: no .halcyra directory, a directory without the file,
// and a plain file where the directory belongs.
TEST(LoadRunLocal, MissingFile) {
  const std::string missing =
      "missing .halcyra/run-local.json \u2014 re-deploy the Halcyra project or run terraform apply";
  TempDir root;
  auto noDir = LoadRunLocal(root.path);
  ASSERT_FALSE(noDir.has_value());
  EXPECT_EQ(noDir.error().message, missing);

  root.sub(".halcyra");
  auto noFile = LoadRunLocal(root.path);
  ASSERT_FALSE(noFile.has_value());
  EXPECT_EQ(noFile.error().message, missing);

  // .halcyra being a file is a missing path too, as on Windows.
  TempDir other;
  // On POSIX systems, opening a path that runs through a regular file fails with ENOTDIR and not
  // ENOENT, so the loader has to map both to the missing-file message.
  writeFile(other.path + "/.halcyra", "not a directory");
  auto notDir = LoadRunLocal(other.path);
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().message, missing);
}

TEST(LoadRunLocal, ReadFailureNamesTheRelativePath) {
  TempDir root;
  // A directory sits where the file belongs. The path exists, so this counts as a failed read and
  // not as a missing file, and the message leaves out the scratch directory.
  root.sub(".halcyra/run-local.json");
  auto cfg = LoadRunLocal(root.path);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message, "read .halcyra/run-local.json: is a directory");
}

// Pairs of file content and the whole expected message. Nested fields are named by a dotted path
// such as ports.web, and 3000.5 is refused rather than cut to 3000. An empty file exists, so it is
// a parse error and not a missing file. In the last case the stray brace is the byte at offset 21
// counted from 0, which is column 22 counted from 1.
TEST(LoadRunLocal, DecodeFailures) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"ports": {"web": "3000"}})",
       "parse .halcyra/run-local.json: json: cannot unmarshal string into field ports.web of type int"},
      {R"({"ports": {"web": 3000.5}})",
       "parse .halcyra/run-local.json: json: cannot unmarshal number 3000.5 into field ports.web of type int"},
      {R"({"envFiles": {".env": true}})",
       "parse .halcyra/run-local.json: json: cannot unmarshal object into field envFiles of type []string"},
      {R"({"mobile": {"targets": "chrome"}})",
       "parse .halcyra/run-local.json: json: cannot unmarshal string into field mobile.targets of type []string"},
      {R"({"whitelabel": {"enabled": "yes"}})",
       "parse .halcyra/run-local.json: json: cannot unmarshal string into field whitelabel.enabled of type bool"},
      {R"({"backend": []})",
       "parse .halcyra/run-local.json: json: cannot unmarshal array into field backend of type object"},
      {"", "parse .halcyra/run-local.json: unexpected end of JSON input"},
      {"{\"techStack\": \"hugo\",}",
       "parse .halcyra/run-local.json: invalid JSON at offset 21 (line 1, column 22): unexpected '}'; expected "
       "string literal"},
  };
  for (const auto& [content, want] : cases) {
    TempDir root;
    writeFile(root.path + "/.halcyra/run-local.json", content);
    auto cfg = LoadRunLocal(root.path);
    ASSERT_FALSE(cfg.has_value()) << content;
    EXPECT_EQ(cfg.error().message, want) << content;
  }
}

}  // namespace
}  // namespace velk::config
