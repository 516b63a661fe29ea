/*
 * Checks how .tool-versions text becomes plugin and version pairs, how directories are moved to
 * the front of PATH, and which program a tool run then picks. The parser and the PATH function are
 * tested on plain strings. The ExecTool tests put two scripts of the same name into a scratch
 * home, and each writes its own label to one marker file, so the marker tells which of them ran.
 * They also change the process environment, through a ScopedEnv, and need real shell scripts, so
 * they are not built on Windows; the mise test is built on Linux alone and needs the mise program
 * installed in the source tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "captured_console.h"
#include "platform/env.h"
#include "scoped_env.h"
#include "support.h"
#include "tools/tools.h"

namespace velk::tools {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::vector<ToolVersion> want;
};

TEST(ParseToolVersions, ReadsEachLineAsTheFileHasIt) {
  // The first two words of a line make an entry and later words are dropped, as "extra" is. Names
  // and versions are passed on as written, repeats included, so matching a plugin name or a
  // leading v is left to the caller.
  const std::vector<Case> cases = {
      {"comments and blanks only", "# tools\n\n   \n\t# more\n", {}},
      {"trailing comment is ignored", "nodejs 20.11.1 # LTS\n", {{"nodejs", "20.11.1"}}},
      {"single word is skipped", "nodejs\nhugo 0.121.0\n", {{"hugo", "0.121.0"}}},
      {"tab separates like blanks", "flutter\t3.19.0\n", {{"flutter", "3.19.0"}}},
      {"carriage returns are dropped", "nodejs 20\r\nhugo v0.121.0\r\n", {{"nodejs", "20"}, {"hugo", "v0.121.0"}}},
      {"case and v are kept", "NodeJS v20\n", {{"NodeJS", "v20"}}},
      {"repeats keep file order", "nodejs 20\nnodejs 18\n", {{"nodejs", "20"}, {"nodejs", "18"}}},
      {"surrounding blanks", "   python    3.12.1   extra  \n", {{"python", "3.12.1"}}},
      {"last line without line feed", "hugo 0.121.0", {{"hugo", "0.121.0"}}},
      {"hash inside a field is part of it", "ruby 3.3#x\n", {{"ruby", "3.3#x"}}},
  };
  for (const auto& c : cases) {
    auto got = parseToolVersionsText(c.text);
    // This must stop the test, since the next line reads the value, which a failed result does not
    // have.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseToolVersions, LineLongerThan64KiBIsAnError) {
  std::string text = "nodejs 20\n" + std::string(64 * 1024 + 1, 'x') + "\nhugo 1\n";
  auto got = parseToolVersionsText(text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "line 2 is longer than 64 KiB");
  // Two characters plus 65534 make exactly 65536, so a line of just 64 KiB is still accepted.
  EXPECT_TRUE(parseToolVersionsText("a " + std::string(64 * 1024 - 2, 'y')));
}

TEST(ParseToolVersions, UnreadableFileNamesThePath) {
  test::TempDir dir;
  auto got = parseToolVersions(dir.path + "/.tool-versions");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "open " + dir.path + "/.tool-versions: no such file or directory");
}

// The result is the front directories in the order given, followed by what is left of the path
// without any copy of them. For example, asdf, /usr/bin, mise with mise and asdf in front gives
// mise, asdf, /usr/bin. A trailing slash does not make an entry a different one. An empty entry in
// the middle is kept, because on POSIX systems it means the current directory, but an empty path
// adds no separator after the front.
TEST(PathWithDirsInFront, MovesRatherThanRepeats) {
  struct PathCase {
    const char* name;
    std::string path;
    std::vector<std::string> front;
    std::string want;
  };
  const std::string mise = "/h/.local/share/mise/shims";
  const std::string asdf = "/h/.asdf/shims";
  for (const auto& c : std::vector<PathCase>{
           {"not on PATH yet", "/usr/bin:/bin", {mise}, mise + ":/usr/bin:/bin"},
           {"behind the system directories",
            "/usr/local/bin:/usr/bin:" + mise + ":/bin",
            {mise},
            mise + ":/usr/local/bin:/usr/bin:/bin"},
           {"already in front", mise + ":/usr/bin", {mise}, mise + ":/usr/bin"},
           {"on PATH twice", "/usr/bin:" + mise + ":/bin:" + mise, {mise}, mise + ":/usr/bin:/bin"},
           {"with a trailing slash", "/usr/bin:" + mise + "/", {mise}, mise + ":/usr/bin"},
           {"both managers keep their order",
            asdf + ":/usr/bin:" + mise,
            {mise, asdf},
            mise + ":" + asdf + ":/usr/bin"},
           {"empty PATH", "", {mise}, mise},
           {"an empty entry stays", "/usr/bin::/bin:" + mise, {mise}, mise + ":/usr/bin::/bin"},
       }) {
    EXPECT_EQ(pathWithDirsInFront(c.path, c.front, ':'), c.want) << c.name;
  }
  // With ';' as the separator the colon after a drive letter does not split an entry.
  EXPECT_EQ(pathWithDirsInFront("C:\\Windows;C:\\shims", {"C:\\shims"}, ';'), "C:\\shims;C:\\Windows");
}

#ifndef _WIN32
// The pinned version wins over the system's even when the shims directory was
// on PATH already, behind the system directories.
TEST(ExecTool, ShimsOnPathBehindTheSystemStillWin) {
  test::TempDir home;
  std::string shims = home.sub(".local/share/mise/shims");
  std::string system = home.sub("usr/bin");
  std::string marker = home.path + "/ran";
  for (const auto& [dir, who] : {std::pair{shims, "pinned"}, std::pair{system, "system"}}) {
    test::writeFile(dir + "/hugo", std::string("#!/bin/sh\necho ") + who + " > '" + marker + "'\n");
    std::filesystem::permissions(dir + "/hugo", std::filesystem::perms::owner_all);
  }
  test::ScopedEnv env;
  // These override what the machine has set, so the shims directory is looked for under the
  // scratch home.
  env.set("HOME", home.path);
  env.set("XDG_DATA_HOME", home.path + "/.local/share");
  env.set("MISE_DATA_DIR", "");
  env.set("ASDF_DATA_DIR", "");
  // The shims come last, so a plain search from left to right would find the system's hugo.
  env.set("PATH", system + ":/usr/bin:/bin:" + shims);

  ASSERT_TRUE(ExecTool(home.path, "hugo", {}));
  EXPECT_EQ(test::readFile(marker), "pinned\n");
  // The process's own PATH has changed too: the shims entry was moved, not added a second time.
  EXPECT_EQ(platform::GetEnvOr("PATH"), shims + ":" + system + ":/usr/bin:/bin");
}
#endif

#if defined(__linux__)
// A `path:` pin (mise's way to use a local install) gets no shims: only mise
// itself knows where it is. The real mise, at the version tools/mise pins.
TEST(ExecTool, AMisePathPinRunsThePinnedProgram) {
  const std::string mise = std::string(VELK_SOURCE_DIR) + "/tools/mise/node_modules/.bin/mise";
  ASSERT_TRUE(std::filesystem::exists(mise)) << mise << " is missing: run scripts/install-deps";
  test::TempDir home;
  std::string pinned = home.sub("local-node");
  std::string system = home.sub("usr/bin");
  std::string managers = home.sub("managers");
  std::string repo = home.sub("repo");
  std::string marker = home.path + "/ran";
  // The pin names the directory above bin, so the pinned script goes one level below it.
  for (const auto& [dir, who] : {std::pair{pinned + "/bin", "pinned"}, std::pair{system, "system"}}) {
    test::writeFile(dir + "/node", std::string("#!/bin/sh\necho ") + who + " > '" + marker + "'\n");
    std::filesystem::permissions(dir + "/node", std::filesystem::perms::owner_all);
  }
  // The link gives mise a directory of its own, so the rest of node_modules/.bin stays off PATH.
  std::filesystem::create_symlink(mise, managers + "/mise");
  // The same pin appears twice, in the repository's file and as the parsed entry passed below, and
  // the two must agree.
  test::writeFile(repo + "/.tool-versions", "nodejs path:" + pinned + "\n");
  test::ScopedEnv env;
  env.set("HOME", home.path);
  env.set("XDG_DATA_HOME", home.path + "/.local/share");
  // Each variable gets a directory named after itself in the scratch home, which keeps the user's
  // own mise data and settings out of the test.
  for (const char* dir : {"MISE_DATA_DIR", "MISE_CONFIG_DIR", "MISE_CACHE_DIR", "MISE_STATE_DIR"})
    env.set(dir, home.path + "/mise/" + dir);
  env.set("ASDF_DATA_DIR", "");
  // Nothing past loopback, and no question on the terminal.
  env.set("MISE_OFFLINE", "1");
  env.set("MISE_YES", "1");
  env.set("PATH", system + ":" + managers + ":/usr/bin:/bin");

  test::CapturedConsole io;
  ASSERT_TRUE(ensureToolVersionsPlatform(repo, {{"nodejs", "path:" + pinned}}, io)) << io.err();
  EXPECT_NE(io.err().find("Tool versions ready"), std::string::npos) << io.err();
  ASSERT_TRUE(ExecTool(repo, "node", {}));
  EXPECT_EQ(test::readFile(marker), "pinned\n");
  EXPECT_TRUE(platform::GetEnvOr("PATH").starts_with(pinned + "/bin:")) << platform::GetEnvOr("PATH");
}
#endif

}  // namespace
}  // namespace velk::tools
