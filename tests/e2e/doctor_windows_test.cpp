// `velk doctor` on Windows, run as velk.exe under wine: the Windows tool
// checks (nvm and fvm) and no xcrun line, in the order users read them.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "support/console_lines.h"
#include "support/support.h"

namespace velk::test {
namespace {

const std::string kYes = "  \xE2\x9C\x85 ";
const std::string kNo = "  \xE2\x9D\x8C ";

TEST(DoctorWindows, FlutterAppWithBothMobilePlatforms) {
  TempDir home;
  TempDir work;
  std::string repo = work.sub("app");
  gitInit(repo);
  writeFile(repo + "/.halcyra/run-local.json", R"({"version": 1, "techStack": "flutter", "category": "app",)"
                                               R"( "mobile": {"hasIos": true, "hasAndroid": true}})");
  VelkEnv opts;
  opts.cwd = repo;
  opts.home = home.path;
  auto r = runVelk({"doctor"}, opts);
  EXPECT_EQ(r.err, kInfo + "Platform: win32\n" + kYes + "git\n" + kNo + "docker (missing)\n" + kNo +
                       "sops (missing \u2014 run: velk tools ensure-sops)\n" + kNo + "nvm (missing)\n" + kNo +
                       "fvm (missing)\n" + kNo + "flutter (missing)\n" + kNo + "chrome (missing)\n" + kNo +
                       "adb (missing)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace velk::test
#endif  // _WIN32
