// The sops operations: the Transit key patch and where its copy goes, the
// sops root, how sops is called, and the operations run against the sops
// stand-in of tests/fakes with a stand-in editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "platform/env.h"
#include "secrets/sops.h"
#include "secrets/sops_internal.h"
#include "sopstool/sops_detect.h"
#include "support/captured_console.h"
#include "support/scoped_env.h"
#include "support/support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace velk::secrets {
namespace {

namespace fs = std::filesystem;

// The patched URI is the address followed by this fixed path, whatever key the file named: keys/a
// and keys/b in the cases below both come out ending in gitops-sops.
const std::string kSuffix = "/v1/transit/keys/gitops-sops";

// What decides is whether the trimmed value starts with a URL scheme. A host and port without one,
// as in bao.example.com:8200/keys, is still patched, and so are empty and blank values.
TEST(TransitURI, WhichValuesArePatched) {
  struct Case {
    std::string value;
    bool patch;
  };
  const Case cases[] = {
      {"keys/gitops-sops", true},
      {"/v1/transit/keys/gitops-sops", true},
      {"transit/keys/gitops-sops", true},
      {"", true},
      {"   ", true},
      {"  /keys/x  ", true},
      {"https://bao.example.com/v1/transit/keys/gitops-sops", false},
      {"http://127.0.0.1:8200/v1/transit/keys/x", false},
      {"  https://bao.example.com/v1/transit/keys/x  ", false},
      {"bao.example.com:8200/keys", true},
  };
  // The value is quoted in the failure text so that the empty and blank cases can be told apart.
  for (const auto& c : cases) EXPECT_EQ(transitURINeedsPatch(c.value), c.patch) << base::quote(c.value);
}

// Once a file is patched, every entry in it gets the new address, even one that already holds a
// full URL. White space after the value is taken up to the last line end before the next text, so
// "keys/a   \n\n  \n  next: 1" keeps a single line break. With nothing after the value, the final
// line end is taken as well.
TEST(TransitURI, PatchRewritesEveryMatchAndWhatTheExpressionEats) {
  struct Case {
    std::string name, in, out;
  };
  const std::string addr = "https://bao.example.com";
  const Case cases[] = {
      {"bare key path in a rule", "creation_rules:\n  - path_regex: .*\n    hc_vault_transit_uri: keys/a\n    x: 1\n",
       "creation_rules:\n  - path_regex: .*\n    hc_vault_transit_uri: " + addr + kSuffix + "\n    x: 1\n"},
      {"every match, including URL values",
       "a:\n  hc_vault_transit_uri: /keys/a\nb:\n  hc_vault_transit_uri: https://other/v1/transit/keys/b\nc: 1\n",
       "a:\n  hc_vault_transit_uri: " + addr + kSuffix + "\nb:\n  hc_vault_transit_uri: " + addr + kSuffix +
           "\nc: 1\n"},
      {"trailing blanks and following blank lines go with the value",
       "r:\n  hc_vault_transit_uri: keys/a   \n\n  \n  next: 1\n",
       "r:\n  hc_vault_transit_uri: " + addr + kSuffix + "\n  next: 1\n"},
      {"the final line end goes too", "hc_vault_transit_uri: keys/a\n", "hc_vault_transit_uri: " + addr + kSuffix},
      {"value on the next line", "r:\n  hc_vault_transit_uri:\n    keys/a\nz: 1\n",
       "r:\n  hc_vault_transit_uri:\n    " + addr + kSuffix + "\nz: 1\n"},
      {"a list item line is not an entry", "r:\n  - hc_vault_transit_uri: keys/a\n",
       "r:\n  - hc_vault_transit_uri: keys/a\n"},
      {"a value with a blank inside is not an entry", "  hc_vault_transit_uri: keys/a b\n",
       "  hc_vault_transit_uri: keys/a b\n"},
      {"key in the middle of a line is not an entry", "x: hc_vault_transit_uri: keys/a\n",
       "x: hc_vault_transit_uri: keys/a\n"},
      {"no entry", "creation_rules: []\n", "creation_rules: []\n"},
  };
  // The address is passed without a trailing slash because the suffix starts with one.
  for (const auto& c : cases) EXPECT_EQ(patchSopsConfigContent(c.in, addr), c.out) << c.name;
}

// The match is split into what stands before the value, the value itself and the position where
// the match ends. A patch can then keep the first, swap the second and go on from the third.
TEST(TransitURI, FirstMatchGroups) {
  std::string content = "x: 1\n\n   hc_vault_transit_uri:  keys/first  \nhc_vault_transit_uri: second\n";
  auto m = findTransitURI(content);
  ASSERT_TRUE(m.has_value());
  // The indentation may start on an earlier blank line: the match begins at
  // the first line start whose white space leads to the key.
  EXPECT_EQ(m->prefix, "\n   hc_vault_transit_uri:  ");
  // The two blanks behind the value belong to the match but not to the value.
  EXPECT_EQ(m->value, "keys/first");
  // The end lies past those blanks, on the line break. A search that resumes there still sees the
  // next key at the start of a line, which is how "second" is found.
  EXPECT_EQ(content.substr(m->end, 1), "\n");
  auto next = findTransitURI(content, m->end);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->value, "second");
  // A dash before the key is not white space, so the entry of a list item does not match.
  EXPECT_FALSE(findTransitURI("  - hc_vault_transit_uri: a\n").has_value());
}

// The sizes matter here. A matcher that recurses for each character could run out of stack on
// them, and one that rescans the blank lines from each line start would need quadratic time.
TEST(TransitURI, LongValuesAndManyBlankLines) {
  std::string value(300000, 'k');
  std::string content = std::string(200000, '\n') + "hc_vault_transit_uri: " + value + "\n";
  // The 200000 leading line breaks count as indentation of the key and must come back unchanged;
  // only the line end after the value is lost.
  EXPECT_EQ(patchSopsConfigContent(content, "http://a"),
            std::string(200000, '\n') + "hc_vault_transit_uri: http://a" + kSuffix);
  // Here the long run of blanks leads to a different key, so each possible start has to be given
  // up without a match.
  std::string blanks = std::string(200000, ' ') + "\n" + std::string(200000, '\n') + "x: 1\n";
  EXPECT_FALSE(findTransitURI(blanks).has_value());
}

// The copy is named after the last part of the root path, with each blank turned into an
// underscore. Runs are not shortened: two blanks give two underscores.
TEST(SopsPaths, CopyName) {
  EXPECT_EQ(sopsConfigCopyName("/w/gitops-configuration", base::PathStyle::posix), "gitops-configuration.sops.yaml");
  EXPECT_EQ(sopsConfigCopyName("/w/my gitops  config", base::PathStyle::posix), "my_gitops__config.sops.yaml");
  // Only the last part counts, so the blank in "Halcyra Work" has no effect on the name.
  EXPECT_EQ(sopsConfigCopyName("C:\\Users\\dev\\Halcyra Work\\gitops config", base::PathStyle::windows),
            "gitops_config.sops.yaml");
}

// The result is what sops gets as the file name and what path_regex rules are matched with, so it
// has forward slashes even for Windows paths. The roots "/" and "C:\" already end in a separator;
// cutting off the root's length plus one there would lose the first letter of the name.
TEST(SopsPaths, RelativePathUsesSlashes) {
  struct Case {
    base::PathStyle style;
    std::string root, file, rel;
  };
  const Case cases[] = {
      {base::PathStyle::posix, "/w/gitops", "/w/gitops/configurations/dev/custom.yaml",
       "configurations/dev/custom.yaml"},
      {base::PathStyle::posix, "/", "/custom.yaml", "custom.yaml"},
      {base::PathStyle::windows, "C:\\w\\gitops", "C:\\w\\gitops\\configurations\\dev\\custom.yaml",
       "configurations/dev/custom.yaml"},
      {base::PathStyle::windows, "C:\\", "C:\\configurations\\custom.yaml", "configurations/custom.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(sopsRelativePath(c.root, c.file, c.style), c.rel) << c.file;
}

// EDITOR comes before VISUAL, then nano if it is there, then vi. An empty variable is passed over
// like an unset one, but one holding only blanks counts as chosen and yields no words; it does not
// fall back to VISUAL. The variable name stays empty when a default is used.
TEST(Editor, Choice) {
  using Opt = std::optional<std::string>;
  struct Case {
    // Unset and empty are separate inputs because the environment can hold either; both must lead
    // on to the next choice.
    Opt editor, visual;
    bool nano;
    std::string variable;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"vim", "code", true, "EDITOR", {"vim"}},
      {"", "code --wait", true, "VISUAL", {"code", "--wait"}},
      {std::nullopt, "emacs", false, "VISUAL", {"emacs"}},
      {std::nullopt, std::nullopt, true, "", {"nano"}},
      {"", "", false, "", {"vi"}},
      {"  code   --wait \t -n ", std::nullopt, false, "EDITOR", {"code", "--wait", "-n"}},
      {"   ", "code", true, "EDITOR", {}},
  };
  for (const auto& c : cases) {
    auto got = chooseEditor(c.editor, c.visual, c.nano);
    EXPECT_EQ(got.variable, c.variable) << c.editor.value_or("<unset>");
    EXPECT_EQ(got.words, c.words) << c.editor.value_or("<unset>");
  }
}

// The test is a search for the two words with exactly one blank between them, ignoring case,
// anywhere in the message. Other MAC errors must not match, because a match is what makes an edit
// repair the file.
TEST(MacMismatch, RecognisedByItsWordsInAnyCase) {
  EXPECT_TRUE(IsMacMismatchError(base::Error{"Error: MAC mismatch. File has X, computed Y"}));
  EXPECT_TRUE(IsMacMismatchError(base::Error{"repair: mac MISMATCH"}));
  EXPECT_FALSE(IsMacMismatchError(base::Error{"Error: MAC is invalid"}));
  EXPECT_FALSE(IsMacMismatchError(base::Error{"mac  mismatch"}));
}

#ifndef _WIN32

// Names are sorted because a directory is read in no fixed order. Dot files are listed too, so
// hidden leftovers show up, and a directory that cannot be opened gives an empty list.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Changes the current directory for one test.
class ScopedCwd {
 public:
  // The old directory is read in the initializer list, before the body changes it. The current
  // directory belongs to the whole process, so without the way back later tests would resolve
  // relative paths in the wrong place.
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  // Tests declare this object after their temporary directory, so the process has moved out again
  // before that directory's object is destroyed.
  ~ScopedCwd() { fs::current_path(old_); }
  // A copy would switch the directory back a second time, at whatever moment it was destroyed.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// The search starts in the file's directory and goes upwards until it meets a regular .sops.yaml.
// The custom.yaml files named here are never created, so the file itself need not exist.
TEST(SopsRoot, NearestDirectoryWithAFile) {
  test::TempDir tmp;
  std::string root = tmp.sub("gitops-configuration");
  test::writeFile(root + "/.sops.yaml", "hc_vault_transit_uri: keys/a\n");
  std::string deep = tmp.sub("gitops-configuration/configurations/dev/nested");
  // A directory named .sops.yaml does not count.
  tmp.sub("gitops-configuration/configurations/dev/.sops.yaml");

  auto r = FindGitopsSopsRoot(deep + "/custom.yaml");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, root);

  {
    ScopedCwd cwd(root + "/configurations");
    // The path is made absolute against the current directory and its ".." resolved: it stands for
    // configurations/dev/custom.yaml, two levels below the root.
    auto rel = FindGitopsSopsRoot("dev/nested/../custom.yaml");
    ASSERT_TRUE(rel.has_value()) << rel.error().message;
    EXPECT_EQ(*rel, root);
  }

  auto none = FindGitopsSopsRoot(tmp.sub("elsewhere") + "/custom.yaml");
  ASSERT_FALSE(none.has_value());
  // The message gives the base name of the file, not the path that was searched.
  EXPECT_EQ(none.error().message,
            "no .sops.yaml found for custom.yaml \u2014 sync gitops-configuration from the Halcyra");
}

// VAULT_ADDR wins over the stored login. From either source a trailing slash is dropped, since the
// Transit path added later begins with one.
TEST(OpenbaoAddr, FromTheEnvironmentOrTheStoredLogin) {
  test::TempDir tmp;
  test::ScopedEnv env;
  // The configuration folder is redirected so that a real login on the machine running the tests
  // cannot be picked up.
  env.set("XDG_CONFIG_HOME", tmp.sub("config"));
  env.set("VAULT_ADDR", "  https://bao.example.com/  ");
  EXPECT_EQ(openbaoAddrForSops().value_or("<error>"), "https://bao.example.com");

  // An address of blanks counts as none, so the stored login is tried next. This has to run before
  // the credentials file is written, or there would be no error to see.
  env.set("VAULT_ADDR", " \t ");
  auto none = openbaoAddrForSops();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "OpenBao address not configured \u2014 run: velk secrets login");

  test::writeFile(tmp.path + "/config/velk/gitops-sops-credentials.json",
                  R"({"backendUrl": "https://backend", "accessToken": "a", "organizationId": "o",)"
                  R"( "organizationSlug": "s", "openbaoAddr": "https://stored.example.com/", "openbaoToken": "t"})");
  EXPECT_EQ(openbaoAddrForSops().value_or("<error>"), "https://stored.example.com");
}

// With a full URL in the file there is nothing to patch, so sops is given the repository file
// itself. VAULT_ADDR names another server on purpose: it must not replace the one in the file.
TEST(SopsConfig, UrlValueUsesTheRepositoryFile) {
  test::TempDir tmp;
  test::ScopedEnv env;
  env.set("XDG_CACHE_HOME", tmp.path + "/cache");
  env.set("VAULT_ADDR", "http://127.0.0.1:8200");
  std::string root = tmp.sub("gitops-configuration");
  test::writeFile(root + "/.sops.yaml",
                  "creation_rules:\n  - path_regex: .*\n    hc_vault_transit_uri: "
                  "https://bao.example.com/v1/transit/keys/gitops-sops\n");
  auto r = resolveSopsConfigPath(root);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, root + "/.sops.yaml");
  // Not even the cache folder is made when no copy is needed.
  EXPECT_FALSE(fs::exists(tmp.path + "/cache/velk"));
}

// The copy has the address from the environment put in, lies outside the repository and can be
// read by its owner alone. The file in the repository is left byte for byte as it was.
TEST(SopsConfig, BareKeyPathGetsAPrivatePatchedCopy) {
  test::TempDir tmp;
  test::ScopedEnv env;
  env.set("XDG_CACHE_HOME", tmp.path + "/cache");
  // The trailing slash must go, or the patched URI would contain "8200//v1".
  env.set("VAULT_ADDR", "http://127.0.0.1:8200/");
  std::string root = tmp.sub("my gitops config");
  const std::string original = "creation_rules:\n  - path_regex: .*\n    hc_vault_transit_uri: keys/gitops-sops\n";
  test::writeFile(root + "/.sops.yaml", original);

  auto r = resolveSopsConfigPath(root);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  std::string copy = tmp.path + "/cache/velk/sops-config/my_gitops_config.sops.yaml";
  EXPECT_EQ(*r, copy);
  // The expected text has no line end, because the patch takes the final one along with the value.
  EXPECT_EQ(test::readFile(copy),
            "creation_rules:\n  - path_regex: .*\n    hc_vault_transit_uri: "
            "http://127.0.0.1:8200/v1/transit/keys/gitops-sops");
  EXPECT_EQ(test::readFile(root + "/.sops.yaml"), original);
  // Both folder levels are checked, as each of them is created here and must be closed to other
  // users.
  EXPECT_EQ(test::modeOf(tmp.path + "/cache/velk"), 0700);
  EXPECT_EQ(test::modeOf(tmp.path + "/cache/velk/sops-config"), 0700);
  EXPECT_EQ(test::modeOf(copy), 0600);

  // Rewritten on every use, owner-only whatever it was.
  ::chmod(copy.c_str(), 0644);
  test::writeFile(copy, "stale");
  // Another address shows that the copy is built anew from the current one and not reused because
  // it exists.
  env.set("VAULT_ADDR", "https://bao.example.com");
  ASSERT_TRUE(resolveSopsConfigPath(root).has_value());
  EXPECT_EQ(test::readFile(copy),
            "creation_rules:\n  - path_regex: .*\n    hc_vault_transit_uri: "
            "https://bao.example.com/v1/transit/keys/gitops-sops");
  EXPECT_EQ(test::modeOf(copy), 0600);
}

// The checks run in a fixed order: read the file, look for the key, then look for an address. Each
// step here gets one stage further than the one before.
TEST(SopsConfig, Failures) {
  test::TempDir tmp;
  test::ScopedEnv env;
  env.set("XDG_CACHE_HOME", tmp.path + "/cache");
  // No login is stored in this folder, so the empty VAULT_ADDR leaves no address at all.
  env.set("XDG_CONFIG_HOME", tmp.path + "/config");
  env.set("VAULT_ADDR", "");
  std::string root = tmp.sub("gitops-configuration");

  auto missing = resolveSopsConfigPath(root);
  ASSERT_FALSE(missing.has_value());
  // The rest of the message is the system's own wording, so only the start is compared.
  EXPECT_TRUE(missing.error().message.starts_with("read " + root + "/.sops.yaml: ")) << missing.error().message;

  test::writeFile(root + "/.sops.yaml", "creation_rules:\n  - path_regex: .*\n    age: abc\n");
  auto noKey = resolveSopsConfigPath(root);
  ASSERT_FALSE(noKey.has_value());
  EXPECT_EQ(noKey.error().message, ".sops.yaml has no hc_vault_transit_uri");

  test::writeFile(root + "/.sops.yaml", "hc_vault_transit_uri: keys/gitops-sops\n");
  auto noAddr = resolveSopsConfigPath(root);
  ASSERT_FALSE(noAddr.has_value());
  EXPECT_EQ(noAddr.error().message, "OpenBao address not configured \u2014 run: velk secrets login");
  // None of the three failures may leave a cache folder behind; the copy is begun only once
  // everything it needs is known.
  EXPECT_FALSE(fs::exists(tmp.path + "/cache/velk"));
}

const std::string kPlain = "db:\n  password: hunter2\n  user: app\n";
const std::string kEncrypted =
    "db:\n  password: ENC[hunter2]\n  user: ENC[app]\nsops:\n    hc_vault:\n        - vault_address: http://x\n"
    "    mac: ENC[ok]\n    version: 3.9.4\n";
const std::string kBrokenMac =
    "db:\n  password: ENC[hunter2]\n  user: ENC[app]\nsops:\n    hc_vault:\n        - vault_address: http://x\n"
    "    mac: ENC[broken]\n    version: 3.9.4\n";

// A GitOps checkout with a .sops.yaml whose Transit key is a bare path, the
// session in the environment, the sops stand-in, a temporary directory of
// its own, and a stand-in editor that appends a line to the file it gets.
class SopsOps : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.sub("gitops-configuration");
    // The rule covers only paths under configurations/, so a file elsewhere in the checkout needs
    // a rule of its own.
    test::writeFile(root + "/.sops.yaml",
                    "creation_rules:\n  - path_regex: configurations/.*\n    hc_vault_transit_uri: keys/gitops-sops\n");
    file = tmp.sub("gitops-configuration/configurations/dev") + "/custom.yaml";
    tempDir = tmp.sub("tmp");
    log = tmp.path + "/sops.log";
    editorLog = tmp.path + "/editor.log";
    // Private copies are put below TMPDIR. With a directory of its own the test can list
    // everything an operation leaves behind.
    env.set("TMPDIR", tempDir);
    // A real runtime folder would be preferred over TMPDIR on Linux, and the copies would then
    // land outside the listed directory.
    env.set("XDG_RUNTIME_DIR", "");
    env.set("XDG_CACHE_HOME", tmp.path + "/cache");
    // The trailing slash is there on purpose: sops is handed the address as it stands, while the
    // Transit URI is built without the slash. EncryptRunsInTheSopsRootWithThePatchedCopy sees both
    // forms in one log line.
    env.set("VAULT_ADDR", "http://127.0.0.1:8200/");
    env.set("VAULT_TOKEN", "s.sops-test-token");
    env.set("VAULT_NAMESPACE", "org-ns");
    env.set("VELK_FAKE_SOPS_TOKEN", "s.sops-test-token");
    env.set("VELK_FAKE_LOG", log);
    env.set("VELK_FAKE_SOPS_FAIL_ENCRYPT", "0");
    env.set("EDITOR_LOG", editorLog);
    env.set("EDITOR_EXIT", "0");
    editor = tmp.path + "/editor";
    // The loop over "$@" does nothing but leave the last argument in $last. The line is appended
    // before the exit, so an editor told to fail has still changed its file.
    // ${VAULT_TOKEN-<unset>} prints the marker only if the variable is missing, not if it is
    // empty.
    test::writeFile(editor,
                    "#!/bin/sh\n"
                    "# Stand-in for a text editor: logs its arguments, appends a line to the\n"
                    "# file it gets last, exits with $EDITOR_EXIT.\n"
                    "printf '%s\\n' \"$*\" >>\"$EDITOR_LOG\"\n"
                    "[ -z \"$EDITOR_ENV_LOG\" ] || printf 'token=%s addr=%s\\n' \"${VAULT_TOKEN-<unset>}\" "
                    "\"$VAULT_ADDR\" >>\"$EDITOR_ENV_LOG\"\n"
                    "for last; do :; done\n"
                    "printf 'added: by-editor\\n' >>\"$last\"\n"
                    "exit \"${EDITOR_EXIT:-0}\"\n");
    ::chmod(editor.c_str(), 0755);
    env.set("EDITOR", editor);
    // Emptied so that an editor set by the developer cannot take part; EditRepairsABrokenMacFirst
    // fills it to test the fallback.
    env.set("VISUAL", "");
  }

  // The log has one line for each run, with fields split by tabs: the program name, its arguments,
  // then cwd, address, token and so on. Only the arguments are kept. Lines without a tab are
  // skipped, so an empty log gives no calls.
  std::vector<std::string> sopsCalls() const {
    std::vector<std::string> calls;
    for (const auto& line : base::splitLines(test::readFile(log))) {
      auto parts = base::split(line, '\t');
      if (parts.size() > 1) calls.push_back(parts[1]);
    }
    return calls;
  }
  // The whole line is returned, for tests that look at the environment and directory sops ran in
  // as well as its arguments.
  std::string lastLogLine() const {
    auto lines = base::splitLines(test::readFile(log));
    return lines.empty() ? "" : lines.back();
  }
  std::vector<std::string> editorCalls() const { return base::splitLines(test::readFile(editorLog)); }
  // The name comes from the root directory gitops-configuration, by the rule shown in the CopyName
  // test.
  std::string copy() const { return tmp.path + "/cache/velk/sops-config/gitops-configuration.sops.yaml"; }
  std::string rel() const { return "configurations/dev/custom.yaml"; }
  // sops read a copy in a private directory, told the repository file's name.
  void expectPrivateCopyEncrypted(const std::string& call) const {
    // The last part of the directory name differs on each run, so the call is compared up to that
    // point and then again at its end.
    const std::string head =
        "--config " + copy() + " --encrypt --filename-override=" + rel() + " -- " + tempDir + "/velk-sops-decrypt-";
    EXPECT_TRUE(call.starts_with(head) && call.ends_with("/custom.yaml")) << call;
  }

  // The path to sops comes from a function that is called when an operation needs it. Tests can
  // therefore pass one that counts its calls or one that fails.
  Sops sops{[] { return base::Result<std::string>(test::fakesDir() + "/sops"); }};
  test::TempDir tmp;
  // Declared after tmp and so destroyed before it: the environment object is gone before the
  // folders that its variables name.
  test::ScopedEnv env;
  std::string root, file, tempDir, log, editorLog, editor;
};

// sops gets the path relative to the root and runs in the root, which is what lets path_regex
// rules written for the repository match. The file is encrypted in place, without a private copy,
// since its plain text is already there.
TEST_F(SopsOps, EncryptRunsInTheSopsRootWithThePatchedCopy) {
  test::writeFile(file, kPlain);
  ASSERT_TRUE(encryptFile(sops, file).has_value());
  EXPECT_TRUE(sopstool::IsSopsEncryptedText(test::readFile(file)));
  EXPECT_EQ(sopsCalls(), (std::vector<std::string>{"--config " + copy() + " --encrypt --in-place -- " + rel()}));
  EXPECT_EQ(lastLogLine(), "sops\t--config " + copy() + " --encrypt --in-place -- " + rel() + "\tcwd=" + root +
                               "\tvault_addr=http://127.0.0.1:8200/\ttoken=expected\tnamespace=org-ns\ttransit="
                               "http://127.0.0.1:8200/v1/transit/keys/gitops-sops\tfile=" +
                               rel());
}

TEST_F(SopsOps, RelativeFileIsResolvedAgainstTheCurrentDirectory) {
  test::writeFile(file, kEncrypted);
  ScopedCwd cwd(root + "/configurations");
  auto out = readDecrypted(sops, "dev/custom.yaml");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, kPlain);
  EXPECT_EQ(sopsCalls(), (std::vector<std::string>{"--config " + copy() + " --decrypt -- " + rel()}));
}

// Text without any sign of sops is taken as it is: the check passes, reading returns the text, and
// a repair has nothing to do. The empty call list shows that no process was started.
TEST_F(SopsOps, PlainFilesNeverReachSops) {
  test::writeFile(file, kPlain);
  EXPECT_TRUE(checkDecrypts(sops, file).has_value());
  EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain);
  EXPECT_TRUE(rebuildMac(sops, file).has_value());
  EXPECT_EQ(test::readFile(file), kPlain);
  EXPECT_TRUE(sopsCalls().empty());
}

TEST_F(SopsOps, ValidateAndDecrypt) {
  test::writeFile(file, kEncrypted);
  EXPECT_TRUE(checkDecrypts(sops, file).has_value());
  EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain);

  test::writeFile(file, kBrokenMac);
  auto broken = checkDecrypts(sops, file);
  ASSERT_FALSE(broken.has_value());
  // sops's own trimmed standard error.
  EXPECT_EQ(broken.error().message, "Error: MAC mismatch. File has ENC[broken], computed ENC[ok]");
  EXPECT_TRUE(IsMacMismatchError(broken.error()));
  // Checking a file is an ordinary decrypt with the MAC verified; it is the same command
  // readDecrypted runs.
  EXPECT_EQ(sopsCalls().back(), "--config " + copy() + " --decrypt -- " + rel());
}

TEST_F(SopsOps, PrivateDirIsOwnerOnlyAndFresh) {
  auto dir = makePrivateDir(tempDir);
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(base::dirName(dir->path), tempDir);
  std::string name = base::baseName(dir->path);
  // The prefix is 18 characters long, so a longer name proves that something was added to make it
  // unique.
  EXPECT_TRUE(name.starts_with("velk-sops-decrypt-") && name.size() > 18) << name;
  EXPECT_EQ(test::modeOf(dir->path), 0700);
  // A second directory under the same parent, while the first is still there, must not share it.
  auto second = makePrivateDir(tempDir);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->path, dir->path);
  // Releasing deletes the directory itself and does not merely give up the lock.
  releasePrivateDir(*second);
  EXPECT_FALSE(fs::exists(second->path));

  std::string copy = dir->path + "/custom.yaml";
  ASSERT_TRUE(writeNewOwnerOnlyFile(copy, kPlain).has_value());
  EXPECT_EQ(test::modeOf(copy), 0600);
  EXPECT_EQ(test::readFile(copy), kPlain);
  // Never over something that is already there.
  EXPECT_FALSE(writeNewOwnerOnlyFile(copy, "other").has_value());
  // The refusal comes before anything is truncated, so the first content is still whole.
  EXPECT_EQ(test::readFile(copy), kPlain);
  releasePrivateDir(*dir);
}

// Sets a path's modification time (not following a link) `age` seconds back.
void makeOld(const std::string& path, long age) {
  // The first entry is the access time and the second the modification time; utimensat sets both.
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age;
  times[1] = times[0];
  // A failed ASSERT inside a helper ends only the helper. The calling test carries on, with the
  // failure recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// These directories are made by hand and have no lock file, so the sweep goes by name and age. It
// removes what starts with velk-sops-decrypt- and is over a day old, be it a directory, a file or
// a link.
TEST_F(SopsOps, StalePrivateDirsOfEarlierRunsGo) {
  const long day = 24 * 60 * 60;
  std::string outside = tmp.sub("outside");
  test::writeFile(outside + "/keep.yaml", kPlain);
  test::writeFile(tempDir + "/velk-sops-decrypt-old1/custom.yaml", kPlain);
  // An editor's swap file can hold the same secrets, so the whole directory has to go and not only
  // the copy in it.
  test::writeFile(tempDir + "/velk-sops-decrypt-old1/.custom.yaml.swp", "swap");
  // The age is set after the files are written, because creating a file in a directory makes its
  // modification time current again.
  makeOld(tempDir + "/velk-sops-decrypt-old1", 2 * day);
  test::writeFile(tempDir + "/velk-sops-decrypt-abc123.yaml", kPlain);  // a loose copy
  makeOld(tempDir + "/velk-sops-decrypt-abc123.yaml", 2 * day);
  // Following this link would delete the contents of a folder that does not belong to velk.
  ASSERT_EQ(::symlink(outside.c_str(), (tempDir + "/velk-sops-decrypt-link").c_str()), 0);
  makeOld(tempDir + "/velk-sops-decrypt-link", 2 * day);
  test::writeFile(tempDir + "/velk-sops-decrypt-recent/custom.yaml", kPlain);  // another edit, still open
  // Ten minutes short of the one-day limit, so it stays.
  makeOld(tempDir + "/velk-sops-decrypt-recent", day - 600);
  test::writeFile(tempDir + "/other-old/custom.yaml", kPlain);
  makeOld(tempDir + "/other-old", 2 * day);
  // Kept edits use another prefix, and so they survive the sweep at any age: they may be the only
  // copy of the user's work.
  test::writeFile(tempDir + "/velk-sops-edits-kept.yaml", kPlain);  // edits handed to the user
  makeOld(tempDir + "/velk-sops-edits-kept.yaml", 2 * day);

  removeStalePrivateDirs(tempDir, day);
  EXPECT_EQ(listDir(tempDir),
            (std::vector<std::string>{"other-old", "velk-sops-decrypt-recent", "velk-sops-edits-kept.yaml"}));
  // A link goes, what it points at stays.
  EXPECT_EQ(test::readFile(outside + "/keep.yaml"), kPlain);
}

// Where a lock file exists, the lock decides and not the age. A held lock protects a directory
// that is three days old, while a free one lets a directory go that was made a moment ago.
TEST_F(SopsOps, PrivateDirsGoOnceTheirRunHasEndedWhateverTheirAge) {
  const long day = 24 * 60 * 60;
  // A run still alive holds its lock, even after days.
  auto live = makePrivateDir(tempDir);
  ASSERT_TRUE(live.has_value()) << live.error().message;
  test::writeFile(live->path + "/custom.yaml", kPlain);
  // Three times the limit, so age alone would have removed it.
  makeOld(live->path, 3 * day);
  // A killed run's directory: the lock file is there and nobody holds it.
  auto dead = makePrivateDir(tempDir);
  ASSERT_TRUE(dead.has_value()) << dead.error().message;
  // Closing the descriptor below drops the lock just as the end of a process would. The directory
  // is still new, so only the free lock can explain its removal.
  test::writeFile(dead->path + "/custom.yaml", kPlain);
  ::close(dead->lockFd);

  removeStalePrivateDirs(tempDir, day);
  EXPECT_EQ(listDir(tempDir), (std::vector<std::string>{base::baseName(live->path)}));
  EXPECT_EQ(test::readFile(live->path + "/custom.yaml"), kPlain);
  releasePrivateDir(*live);
  EXPECT_TRUE(listDir(tempDir).empty());
}

// The runtime folder is used on Linux when the path is absolute, exists and is closed to others.
// Anything else falls back to TMPDIR without an error.
TEST_F(SopsOps, PrivateDirsGoToTheRuntimeFolderOnlyWhenItIsTheUsersOwn) {
  std::string runtime = tmp.sub("run");
#if defined(__linux__)
  const std::string own = runtime;
#else
  // Off Linux the variable is not consulted, so even a fitting folder gives the temporary
  // directory.
  const std::string own = tempDir;
#endif
  struct Case {
    std::string name, value;
    mode_t mode;
    std::string want;
  };
  const Case cases[] = {
      {"own and 0700", runtime, 0700, own},
      {"readable by others", runtime, 0755, tempDir},
      {"empty", "", 0700, tempDir},
      {"relative", "run", 0700, tempDir},
      {"missing", tmp.path + "/no-such-run", 0700, tempDir},
  };
  // From here "run" names the real folder with mode 0700. The relative case is thus refused for
  // being relative and not because nothing is found.
  ScopedCwd cwd(tmp.path);
  for (const auto& c : cases) {
    ::chmod(runtime.c_str(), c.mode);
    env.set("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(privateDirParent().value_or("<error>"), c.want) << c.name;
  }
}

// In a folder others can write to, without the sticky bit, another user could rename the private
// directory and put their own in its place. Both operations that write plain text outside the
// repository must stop before sops or an editor runs.
TEST_F(SopsOps, AParentOthersCanRenameInIsRefusedBeforeAnythingIsDecrypted) {
  // The broken MAC gives the repair and the edit a reason to decrypt; a plain file would never
  // need a private copy.
  test::writeFile(file, kBrokenMac);
  ASSERT_EQ(::chmod(tempDir.c_str(), 0777), 0);
  const std::string refusal = "refusing to decrypt into " + tempDir +
                              ": it is writable by other users and not sticky \u2014 set TMPDIR to a private "
                              "folder";
  auto repair = rebuildMac(sops, file);
  ASSERT_FALSE(repair.has_value());
  EXPECT_EQ(repair.error().message, refusal);
  bool repaired = true;
  auto edit = editSecretsFile(sops, file, repaired);
  ASSERT_FALSE(edit.has_value());
  EXPECT_EQ(edit.error().message, refusal);
  EXPECT_TRUE(sopsCalls().empty());
  EXPECT_TRUE(editorCalls().empty());
  // The parent is checked first, so not even an empty private directory is made.
  EXPECT_TRUE(listDir(tempDir).empty());
  EXPECT_EQ(test::readFile(file), kBrokenMac);

  // Sticky, as /tmp is: nobody else can rename our directory there.
  ASSERT_EQ(::chmod(tempDir.c_str(), 01777), 0);
  EXPECT_TRUE(rebuildMac(sops, file).has_value());
}

// After the editor ends, the directory is checked again before the copy is read. In the "replaced"
// case the new directory has the same path, mode 0700 and the same file, so comparing path and
// mode is not enough to notice the swap.
TEST_F(SopsOps, ACopyWhoseFolderChangedIsNeverReadBack) {
  struct Case {
    std::string name, script;
  };
  const Case cases[] = {
      {"opened to others", "chmod 755 \"$(dirname \"$1\")\"\n"},
      {"replaced",
       "d=$(dirname \"$1\")\nmv \"$d\" \"$d.moved\"\nmkdir -m 700 \"$d\"\ncp \"$d.moved/custom.yaml\" \"$1\"\n"},
  };
  for (const auto& c : cases) {
    std::string changing = tmp.path + "/changing-editor";
    test::writeFile(changing, "#!/bin/sh\n# Stand-in for an editor whose folder is changed under it.\n" + c.script +
                                  "printf 'added: elsewhere\\n' >>\"$1\"\n");
    ::chmod(changing.c_str(), 0755);
    env.set("EDITOR", changing);
    test::writeFile(file, kEncrypted);
    // The log only grows, so it is removed for each case; otherwise the call list would include
    // the runs of the case before.
    std::filesystem::remove(log);
    bool repaired = true;
    auto r = editSecretsFile(sops, file, repaired);
    ASSERT_FALSE(r.has_value()) << c.name;
    const std::string head = "re-encrypt custom.yaml: refusing to use " + tempDir + "/velk-sops-decrypt-";
    EXPECT_TRUE(r.error().message.starts_with(head)) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with(": it is no longer the private folder velk made")) << r.error().message;
    EXPECT_EQ(test::readFile(file), kEncrypted) << c.name;
    // A single decrypt and no encrypt: the changed copy never got as far as sops, and the
    // repository file stayed as it was.
    EXPECT_EQ(sopsCalls(), (std::vector<std::string>{"--config " + copy() + " --decrypt -- " + rel()})) << c.name;
    // The moved and replaced directories are still there after the refusal and have to go before
    // the next case starts.
    for (const auto& name : listDir(tempDir)) fs::remove_all(tempDir + "/" + name);
  }
}

// The new text goes into a file beside the target, which then takes the target's place. It must
// carry over the old mode, here 0640, and no second file may remain in the repository.
TEST_F(SopsOps, ReplacingAFileKeepsItsModeAndLeavesNothingBeside) {
  test::writeFile(file, kEncrypted);
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(replaceThroughSibling(file, "new: ENC[1]\n").has_value());
  EXPECT_EQ(test::readFile(file), "new: ENC[1]\n");
  EXPECT_EQ(test::modeOf(file), 0640);
  EXPECT_EQ(listDir(base::dirName(file)), (std::vector<std::string>{"custom.yaml"}));

  // Through a link the target is replaced and the link stays.
  std::string link = root + "/configurations/link.yaml";
  // Putting the new file in place of the link itself would leave the real file with its old
  // content and cut the two apart.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_TRUE(replaceThroughSibling(link, "newer: ENC[2]\n").has_value());
  EXPECT_EQ(test::readFile(file), "newer: ENC[2]\n");
  EXPECT_EQ(fs::read_symlink(link).string(), file);
}

TEST_F(SopsOps, EverySopsCallEndsItsFlagsBeforeTheFile) {
  // The file lies in the root itself, so its relative path really begins with a dash. The
  // fixture's rule does not cover the root, which is why a wider one is written below.
  std::string dashed = root + "/-custom.yaml";
  // The target is found before the file exists; only its directory and the .sops.yaml matter.
  auto target = prepareSopsTarget(sops, dashed);
  ASSERT_TRUE(target.has_value()) << target.error().message;
  EXPECT_EQ(sopsArguments(*target, {"--decrypt"}),
            (std::vector<std::string>{"--config", copy(), "--decrypt", "--", "-custom.yaml"}));
  // When a private copy is passed, the copy becomes the file to read and the repository name moves
  // into --filename-override. Attached with "=", the name cannot be read as a flag in spite of its
  // dash.
  EXPECT_EQ(sopsArguments(*target, {"--encrypt"}, tempDir + "/-copy.yaml"),
            (std::vector<std::string>{"--config", copy(), "--encrypt", "--filename-override=-custom.yaml", "--",
                                      tempDir + "/-copy.yaml"}));

  // Through the stand-in, which takes "-custom.yaml" for a flag without "--".
  test::writeFile(root + "/.sops.yaml",
                  "creation_rules:\n  - path_regex: .*\n    hc_vault_transit_uri: keys/gitops-sops\n");
  test::writeFile(dashed, kBrokenMac);
  // A repair covers both forms, as it decrypts the repository file and then encrypts a private
  // copy.
  ASSERT_TRUE(rebuildMac(sops, dashed).has_value());
  EXPECT_TRUE(checkDecrypts(sops, dashed).has_value());
  EXPECT_EQ(readDecrypted(sops, dashed).value_or("<error>"), kPlain);
}

// A repair decrypts with the MAC ignored, writes the plain text to a private directory, encrypts
// it there and puts the result in place of the repository file. Plain text never reaches the
// repository.
TEST_F(SopsOps, RepairRebuildsTheMacAndKeepsTheMode) {
  test::writeFile(file, kBrokenMac);
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(rebuildMac(sops, file).has_value());
  auto calls = sopsCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "--config " + copy() + " --decrypt --ignore-mac -- " + rel());
  expectPrivateCopyEncrypted(calls[1]);
  EXPECT_TRUE(checkDecrypts(sops, file).has_value());
  EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain);
  EXPECT_EQ(test::modeOf(file), 0640);
  // The private directory is removed once the repair is done, so no plain text remains.
  EXPECT_TRUE(listDir(tempDir).empty());
  EXPECT_EQ(listDir(base::dirName(file)), (std::vector<std::string>{"custom.yaml"}));
}

// The repository file is replaced only after sops has succeeded, so a failure in between changes
// nothing. The plain copy is deleted too, as it holds no work of the user's.
TEST_F(SopsOps, FailedReEncryptionLeavesTheEncryptedFileAsItWas) {
  test::writeFile(file, kBrokenMac);
  env.set("VELK_FAKE_SOPS_FAIL_ENCRYPT", "1");
  auto r = rebuildMac(sops, file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "repair re-encrypt custom.yaml: encrypt custom.yaml: exit status 1");
  EXPECT_EQ(test::readFile(file), kBrokenMac);
  EXPECT_TRUE(listDir(tempDir).empty());
  EXPECT_EQ(listDir(base::dirName(file)), (std::vector<std::string>{"custom.yaml"}));
}

TEST_F(SopsOps, PrivateCopyIsEncryptedUnderTheRulesOfTheRepositoryFile) {
  // Rules that the private copy's own path would not match.
  test::writeFile(root + "/.sops.yaml",
                  "creation_rules:\n  - path_regex: ^configurations/dev/custom\\.yaml$\n"
                  "    hc_vault_transit_uri: keys/gitops-sops\n");
  // The rule above is anchored at both ends, so it matches the name given by --filename-override
  // and would not match a path under the temporary directory.
  test::writeFile(file, kBrokenMac);
  ASSERT_TRUE(rebuildMac(sops, file).has_value());
  EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain);
}

TEST_F(SopsOps, RepairDecryptFailureIsNamed) {
  // The ENC[ values are enough to keep this from passing as plain text, so sops is asked and its
  // error comes back with the step and the file name in front.
  test::writeFile(file, "db:\n  password: ENC[x]\n");  // encrypted values without metadata
  auto r = rebuildMac(sops, file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "repair decrypt custom.yaml: Error: sops metadata not found");
}

TEST_F(SopsOps, EncryptRefusalKeepsSopsMessageAndStatus) {
  test::writeFile(file, kEncrypted);
  auto r = encryptFile(sops, file);
  ASSERT_FALSE(r.has_value());
  // A failed encrypt reports the exit status, unlike a failed decrypt, whose error is sops's own
  // text.
  EXPECT_EQ(r.error().message, "encrypt custom.yaml: exit status 1");
  EXPECT_EQ(test::readFile(file), kEncrypted);
}

// Errors found before sops starts come back with their own wording. A failed search for sops is
// passed on unchanged, and encrypting puts its usual "encrypt custom.yaml: " before a missing
// root.
TEST_F(SopsOps, LocatorAndRootErrorsPassThrough) {
  test::writeFile(file, kEncrypted);
  Sops missing{[] { return base::Result<std::string>(base::fail("sops not found")); }};
  EXPECT_EQ(readDecrypted(missing, file).error().message, "sops not found");
  // The flag starts as true so that the check below proves it is reset even when the edit fails at
  // once.
  bool repaired = true;
  EXPECT_EQ(editSecretsFile(missing, file, repaired).error().message, "sops not found");
  EXPECT_FALSE(repaired);

  std::string outside = tmp.sub("outside") + "/custom.yaml";
  test::writeFile(outside, kEncrypted);
  EXPECT_EQ(encryptFile(sops, outside).error().message,
            "encrypt custom.yaml: no .sops.yaml found for custom.yaml \u2014 sync gitops-configuration from "
            "the Halcyra");
  EXPECT_TRUE(sopsCalls().empty());
}

// A plain file is opened at its own path, since a private copy would protect nothing that is not
// already readable there. It is encrypted after the editor ends.
TEST_F(SopsOps, EditPlainFileOpensItAndEncryptsIt) {
  test::writeFile(file, kPlain);
  bool repaired = true;
  auto r = editSecretsFile(sops, file, repaired);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(repaired);
  EXPECT_EQ(editorCalls(), (std::vector<std::string>{file}));
  EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain + "added: by-editor\n");
}

TEST_F(SopsOps, EditEncryptedFileThroughAPrivateCopy) {
  test::writeFile(file, kEncrypted);
  // The double blank shows that the command is split into words: the editor log has "--wait -n"
  // with one.
  env.set("EDITOR", editor + " --wait  -n");
  bool repaired = true;
  auto r = editSecretsFile(sops, file, repaired);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(repaired);
  auto calls = editorCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Arguments of the editor command first, the file last, in a private
  // directory under its own name.
  EXPECT_TRUE(calls[0].starts_with("--wait -n " + tempDir + "/velk-sops-decrypt-")) << calls[0];
  EXPECT_TRUE(calls[0].ends_with("/custom.yaml")) << calls[0];
  EXPECT_TRUE(listDir(tempDir).empty());
  std::string after = test::readFile(file);
  EXPECT_TRUE(sopstool::IsSopsEncryptedText(after));
  // The added line was encrypted with the rest, so the edit went through sops before it reached
  // the repository.
  EXPECT_NE(after.find("added: ENC[by-editor]"), std::string::npos) << after;
  EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain + "added: by-editor\n");
}

TEST_F(SopsOps, EditRepairsABrokenMacFirst) {
  test::writeFile(file, kBrokenMac);
  env.set("EDITOR", "");
  env.set("VISUAL", editor);
  // Starts as false, because here the edit itself has to set it.
  bool repaired = false;
  auto r = editSecretsFile(sops, file, repaired);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(repaired);
  auto calls = sopsCalls();
  // The five runs are the decrypt that finds the mismatch, the two of the repair (decrypt ignoring
  // the MAC, then encrypt), a second normal decrypt and the encrypt after the editor.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "--config " + copy() + " --decrypt -- " + rel());
  EXPECT_EQ(calls[1], "--config " + copy() + " --decrypt --ignore-mac -- " + rel());
  expectPrivateCopyEncrypted(calls[2]);
  EXPECT_EQ(calls[3], "--config " + copy() + " --decrypt -- " + rel());
  expectPrivateCopyEncrypted(calls[4]);
  ASSERT_EQ(editorCalls().size(), 1u);
  EXPECT_TRUE(editorCalls()[0].starts_with(tempDir + "/velk-sops-decrypt-"));
  EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain + "added: by-editor\n");
  EXPECT_TRUE(listDir(tempDir).empty());
}

// The sops path, root and configuration are worked out once and shared by every step of an edit,
// including a repair in the middle. The runs add up as 1 for the encrypt of a plain file, 2 with a
// decrypt before it, and 5 with a repair.
TEST_F(SopsOps, AnEditWorksTheTargetOutOnce) {
  struct Case {
    std::string name, content;
    std::size_t sopsRuns;
  };
  const Case cases[] = {
      {"plain file", kPlain, 1},
      {"encrypted file", kEncrypted, 2},
      {"broken MAC, repaired first", kBrokenMac, 5},
  };
  for (const auto& c : cases) {
    test::writeFile(file, c.content);
    std::filesystem::remove(log);
    int located = 0;
    Sops counted{[&located] {
      ++located;
      return base::Result<std::string>(test::fakesDir() + "/sops");
    }};
    bool repaired = false;
    auto r = editSecretsFile(counted, file, repaired);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(located, 1) << c.name;
    EXPECT_EQ(sopsCalls().size(), c.sopsRuns) << c.name;
    for (const auto& line : base::splitLines(test::readFile(log)))
      EXPECT_NE(line.find("\tcwd=" + root + "\t"), std::string::npos) << c.name << ": " << line;
    // This read uses the fixture's own sops and comes after the counts were compared, so it does
    // not change them.
    EXPECT_EQ(readDecrypted(sops, file).value_or("<error>"), kPlain + "added: by-editor\n") << c.name;
  }
}

// The functions ending in With take a target that is already prepared. With .sops.yaml deleted
// they can only succeed by using it, together with the patched copy in the cache.
TEST_F(SopsOps, ThePartsOfAnOperationShareOneTarget) {
  test::writeFile(file, kBrokenMac);
  int located = 0;
  Sops counted{[&located] {
    ++located;
    return base::Result<std::string>(test::fakesDir() + "/sops");
  }};
  auto target = prepareSopsTarget(counted, file);
  ASSERT_TRUE(target.has_value()) << target.error().message;
  EXPECT_EQ(target->root, root);
  EXPECT_EQ(target->config, copy());
  EXPECT_EQ(target->relativePath, rel());
  // Worked out again, the target could not be found now.
  fs::remove(root + "/.sops.yaml");
  ASSERT_FALSE(prepareSopsTarget(sops, file).has_value());

  auto broken = decryptWith(*target, file);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(IsMacMismatchError(broken.error())) << broken.error().message;
  ASSERT_TRUE(rebuildMacWith(*target, file).has_value());
  EXPECT_EQ(decryptWith(*target, file).value_or("<error>"), kPlain);
  // encryptWith needs plain text; the repaired file is already encrypted and sops would refuse it.
  test::writeFile(file, kPlain);
  ASSERT_TRUE(encryptWith(*target, file).has_value());
  EXPECT_TRUE(sopstool::IsSopsEncryptedText(test::readFile(file)));
  EXPECT_EQ(decryptWith(*target, file).value_or("<error>"), kPlain);

  // The failed prepareSopsTarget above went through the fixture's sops, so it does not count here.
  EXPECT_EQ(located, 1);
  auto calls = sopsCalls();
  // The six are the failed decrypt, the two runs of the repair, a decrypt, the encrypt in place at
  // index 4, and a last decrypt.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "--config " + copy() + " --decrypt -- " + rel());
  EXPECT_EQ(calls[1], "--config " + copy() + " --decrypt --ignore-mac -- " + rel());
  expectPrivateCopyEncrypted(calls[2]);
  EXPECT_EQ(calls[4], "--config " + copy() + " --encrypt --in-place -- " + rel());
}

// Whatever goes wrong with the editor, the private copy is dropped and the repository file stays
// as it was. In the first case the editor has already added its line when it exits with 3, and
// that change is discarded.
TEST_F(SopsOps, EditorFailureLeavesEverythingAsItWas) {
  struct Case {
    std::string name, editorValue, exit, message;
  };
  const Case cases[] = {
      {"non-zero exit", "", "3", "exit status 3"},
      {"white space only", " \t ", "0", "EDITOR holds no editor command: \" \\t \""},
      {"not found", "velk-no-such-editor --wait", "0",
       "exec: \"velk-no-such-editor\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    test::writeFile(file, kEncrypted);
    std::filesystem::remove(log);
    // An empty entry in the table stands for the fixture's working editor, which then fails
    // through EDITOR_EXIT alone.
    env.set("EDITOR", c.editorValue.empty() ? editor : c.editorValue);
    env.set("EDITOR_EXIT", c.exit);
    bool repaired = true;
    auto r = editSecretsFile(sops, file, repaired);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_FALSE(repaired) << c.name;
    EXPECT_EQ(test::readFile(file), kEncrypted) << c.name;
    EXPECT_TRUE(listDir(tempDir).empty()) << c.name;
    // The decrypt has already run when the editor command turns out to be unusable, so one call is
    // expected in each case; none of them reaches the encrypt.
    EXPECT_EQ(sopsCalls(), (std::vector<std::string>{"--config " + copy() + " --decrypt -- " + rel()})) << c.name;
  }
}

// Unlike after a failed repair, the plain text is kept here, because it holds what the user has
// just typed. It is moved out of the private directory to a file whose path is given in the error.
TEST_F(SopsOps, FailedReEncryptionAfterEditKeepsTheEditsOutsideTheRepository) {
  test::writeFile(file, kEncrypted);
  env.set("VELK_FAKE_SOPS_FAIL_ENCRYPT", "1");
  bool repaired = true;
  auto r = editSecretsFile(sops, file, repaired);
  ASSERT_FALSE(r.has_value());
  const std::string prefix = "re-encrypt custom.yaml: encrypt custom.yaml: exit status 1 (your edits are kept in ";
  ASSERT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
  // The path is cut out of the message itself, which proves that the user is told where the edits
  // really are.
  std::string kept = r.error().message.substr(prefix.size());
  ASSERT_TRUE(kept.ends_with(")"));
  kept.pop_back();
  EXPECT_EQ(base::dirName(kept), tempDir);
  EXPECT_TRUE(base::baseName(kept).starts_with("velk-sops-edits-")) << kept;
  EXPECT_EQ(test::readFile(kept), kPlain + "added: by-editor\n");
  // The kept file is plain text, so it must be readable by its owner only.
  EXPECT_EQ(test::modeOf(kept), 0600);
  EXPECT_EQ(test::readFile(file), kEncrypted);
  // The kept edits are all that is left outside the repository.
  EXPECT_EQ(listDir(tempDir), (std::vector<std::string>{base::baseName(kept)}));
  EXPECT_EQ(listDir(base::dirName(file)), (std::vector<std::string>{"custom.yaml"}));
}

// The editor and whatever it starts have no need of the token, so it is taken out of their
// environment. The address stays.
TEST_F(SopsOps, EditorRunsWithoutTheOpenbaoToken) {
  test::writeFile(file, kEncrypted);
  std::string envLog = tmp.path + "/editor-env.log";
  env.set("EDITOR_ENV_LOG", envLog);
  bool repaired = true;
  ASSERT_TRUE(editSecretsFile(sops, file, repaired).has_value());
  // "<unset>" means that the variable was removed; an empty one would show as "token=".
  EXPECT_EQ(test::readFile(envLog), "token=<unset> addr=http://127.0.0.1:8200/\n");
  // sops itself still has it.
  EXPECT_NE(lastLogLine().find("\ttoken=expected\t"), std::string::npos) << lastLogLine();
}

// The text goes to standard output unchanged and nothing goes to standard error, so the output can
// be piped on as YAML.
TEST_F(SopsOps, ViewPrintsTheDecryptedYaml) {
  test::writeFile(file, kEncrypted);
  test::CapturedConsole io;
  auto r = printDecrypted(sops, file, io);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(io.out(), kPlain);
  EXPECT_EQ(io.err(), "");
}

TEST_F(SopsOps, PublicOperationsFindSopsOnThePath) {
  test::writeFile(file, kBrokenMac);
  // The value is joined into the new string before PATH is set, as setting it may make this
  // pointer invalid. It can be null when PATH is unset.
  const char* path = std::getenv("PATH");
  env.set("PATH", test::fakesDir() + ":" + (path ? path : ""));
  // The session reaches sops through the call alone.
  env.set("VAULT_ADDR", "");
  env.set("VAULT_TOKEN", "");
  env.set("VAULT_NAMESPACE", "");
  // These are the values SetUp had put in the environment. With the variables emptied, sops can
  // only have them from this session.
  StoredCredentials session;
  session.OpenbaoAddr = "http://127.0.0.1:8200/";
  session.OpenbaoToken = "s.sops-test-token";
  session.OpenbaoNamespace = "org-ns";
  test::CapturedConsole io;
  auto valid = ValidateSopsDecrypt(file, session, io);
  ASSERT_FALSE(valid.has_value());
  EXPECT_TRUE(IsMacMismatchError(valid.error())) << valid.error().message;
  // The public calls show the order a caller follows: validate, repair when the error is a MAC
  // mismatch, then validate again.
  ASSERT_TRUE(RepairSopsFile(file, session, io).has_value());
  EXPECT_TRUE(ValidateSopsDecrypt(file, session, io).has_value());
  EXPECT_EQ(DecryptContent(file, session, io).value_or("<error>"), kPlain);
  EXPECT_NE(lastLogLine().find("\tvault_addr=http://127.0.0.1:8200/\ttoken=expected\tnamespace=org-ns\t"),
            std::string::npos)
      << lastLogLine();
  // The token is handed to the sops process alone; the environment of the calling process must not
  // gain it.
  EXPECT_EQ(platform::GetEnv("VAULT_TOKEN"), "");
  // sops was found, so nothing was offered.
  EXPECT_EQ(io.err(), "");
}

#endif

}  // namespace
}  // namespace velk::secrets
