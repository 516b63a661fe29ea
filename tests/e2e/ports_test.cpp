// `velk ports` in real git repositories: the configured ports and the app
// port block on standard output, exactly.
#include <gtest/gtest.h>

#include "support/console_lines.h"
#include "support/support.h"

namespace velk::test {
namespace {

// Runs `velk ports` in fresh temporary directories and compares standard output, standard error
// and exit status with fixed text. Repo lays out a git repository with one run-local.json, runIn()
// starts the command from a directory in it, and block() builds the app port block that the table
// rows expect. The first test spells that block out by hand, so a slip in block() cannot confirm
// itself. Bad port values end with status 1 and print no ports, while a missing repository or
// configuration file ends with status 2.
const std::string kDash = "\xE2\x80\x93";  // en dash

// Returns the block without its last newline, so callers append it. The Metro pool comes in as
// ready text because it depends on mobileSlots, which this helper does not know.
std::string block(int base, int stride, const std::string& pool, const std::string& poolNote) {
  // Both offsets are inclusive, and equal ones print a single port: with base 4100, r(3, 5) gives
  // 4103–4105 and r(9, 9) gives 4109.
  auto r = [&](int lo, int hi) {
    return lo == hi ? std::to_string(base + lo) : std::to_string(base + lo) + kDash + std::to_string(base + hi);
  };
  // These sums are plain int, so the rows with values near the int limit write their expected text
  // directly instead of calling this helper.
  return "appPortBase: " + std::to_string(base) + " (stride " + std::to_string(stride) + ", reserved " + r(0, 11) +
         ")\n" + "  chrome: " + r(0, 0) + " (+0)\n" + "  ios-simulator: " + r(1, 1) + " (+1)\n" +
         "  android-emulator: " + r(2, 2) + " (+2)\n" + "  ios-device: " + r(3, 5) + " (+3..+5, slots 0" + kDash +
         "2)\n" + "  android-device: " + r(6, 8) + " (+6..+8, slots 0" + kDash + "2)\n" +
         "  mobile Metro pool: " + pool + " (" + poolNote + ")\n" + "  macos: " + r(9, 9) + " (+9)\n" +
         "  windows: " + r(10, 10) + " (+10)\n" + "  linux: " + r(11, 11) + " (+11)\n" +
         "  next app block: " + std::to_string(base + stride) + " (+" + std::to_string(stride) + ", stride)";
}

Run runIn(const std::string& dir) {
  VelkEnv env;
  env.cwd = dir;
  return runVelk({"ports"}, env);
}

// The configuration is written into the working tree but never added or committed, so the command
// has to read the file from disk and not from git.
struct Repo {
  TempDir dir;
  explicit Repo(const std::string& runLocal) {
    gitInit(dir.path);
    writeFile(dir.path + "/.halcyra/run-local.json", runLocal);
  }
};

TEST(PortsCommand, PrintsTheWorkedExampleForABaseAlone) {
  Repo repo(R"({"version": 1, "techStack": "flutter", "ports": {"appPortBase": 4100}})");
  auto r = runIn(repo.dir.path);
  // The ranges are not disjoint: the Metro pool 4101–4104 covers the simulator, the emulator and
  // the first two iOS device ports. Only the whole reserved span, 4100 to 4111, is free of other
  // app blocks at stride 20.
  const std::string want = "appPortBase: 4100 (stride 20, reserved 4100" + kDash + "4111)\n" +
                           "  chrome: 4100 (+0)\n"
                           "  ios-simulator: 4101 (+1)\n"
                           "  android-emulator: 4102 (+2)\n"
                           "  ios-device: 4103" +
                           kDash + "4105 (+3..+5, slots 0" + kDash + "2)\n" + "  android-device: 4106" + kDash +
                           "4108 (+6..+8, slots 0" + kDash + "2)\n" + "  mobile Metro pool: 4101" + kDash +
                           "4104 (+1..+4)\n" +
                           "  macos: 4109 (+9)\n"
                           "  windows: 4110 (+10)\n"
                           "  linux: 4111 (+11)\n"
                           "  next app block: 4120 (+20, stride)\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Ports print in the fixed order backendApi, web, homepage, app block, whatever the order in the
// file. A value of zero or below counts as not configured: it prints nothing and is no error.
TEST(PortsCommand, PrintsWhatIsConfiguredInItsOwnOrder) {
  struct Case {
    std::string name, runLocal, want;
  };
  // The pool starts at +1 and ends at +11 at the latest, so mobileSlots 20 with base 5000 shows
  // 5001–5011. A size of -2 falls back to the default of four ports, and a size of 1 prints one
  // port but keeps the range form +1..+1 in its note.
  const std::vector<Case> cases = {
      {"no ports block", "{}", ""},
      {"empty ports block", R"({"ports": {}})", ""},
      {"zero and negative values", R"({"ports": {"web": 0, "backendApi": -1, "homepage": -5, "appPortBase": 0}})", ""},
      {"the three simple ports, file order differs",
       R"({"ports": {"homepage": 1313, "web": 3000, "backendApi": 3001}})",
       "backendApi: 3001\nweb: 3000\nhomepage: 1313\n"},
      {"web alone", R"({"ports": {"web": 3000}})", "web: 3000\n"},
      {"everything, with a stride and pool of its own",
       R"({"ports": {"web": 3000, "backendApi": 3001, "homepage": 1313, "appPortBase": 5000, "stride": 35,
                     "mobileSlots": 20}})",
       "backendApi: 3001\nweb: 3000\nhomepage: 1313\n" + block(5000, 35, "5001" + kDash + "5011", "+1..+11") + "\n"},
      {"a single-port pool", R"({"ports": {"appPortBase": 4100, "mobileSlots": 1}})",
       block(4100, 20, "4101", "+1..+1") + "\n"},
      {"negative pool size shows the default", R"({"ports": {"appPortBase": 4100, "mobileSlots": -2}})",
       block(4100, 20, "4101" + kDash + "4104", "+1..+4") + "\n"},
  };
  for (const auto& c : cases) {
    Repo repo(c.runLocal);
    auto r = runIn(repo.dir.path);
    EXPECT_EQ(r.out, c.want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

// The block is base+0 to base+11; it must lie in 1–65535, and a base near
// the int limit must not wrap around into negative ports.
TEST(PortsCommand, RefusesABlockOutsideThePortRange) {
  struct Case {
    std::string name, runLocal;
    int status;
    std::string out, err;
  };
  const std::string refusal = kDie + "ports.appPortBase ";
  // The highest base is 65524, since 65524 + 11 = 65535, while 65525 would reach 65536. The second
  // row also sets web to 3000 and still expects empty output, so the check has to come before the
  // first port is printed. For 2147483647 the message must show 2147483658, a sum that a 32-bit
  // int cannot hold.
  const std::vector<Case> cases = {
      {"highest base whose block fits", R"({"ports": {"appPortBase": 65524, "stride": 1}})", 0,
       block(65524, 1, "65525" + kDash + "65528", "+1..+4") + "\n", ""},
      {"one above it", R"({"ports": {"appPortBase": 65525, "web": 3000}})", 1, "",
       refusal + "65525 puts the app port block at 65525" + kDash + "65536, outside the port range 1" + kDash +
           "65535\n"},
      {"int limit", R"({"ports": {"appPortBase": 2147483647}})", 1, "",
       refusal + "2147483647 puts the app port block at 2147483647" + kDash + "2147483658, outside the port range 1" +
           kDash + "65535\n"},
      {"just below the int limit", R"({"ports": {"appPortBase": 2147483640}})", 1, "",
       refusal + "2147483640 puts the app port block at 2147483640" + kDash + "2147483651, outside the port range 1" +
           kDash + "65535\n"},
      {"stride near the int limit", R"({"ports": {"appPortBase": 4100, "stride": 2147483647}})", 1, "",
       kDie + "ports.stride 2147483647 is out of range: app port blocks lie at most 65535 apart\n"},
      {"most negative stride", R"({"ports": {"appPortBase": 4100, "stride": -2147483648}})", 1, "",
       kDie + "ports.stride -2147483648 is out of range: app port blocks lie at most 65535 apart\n"},
  };
  for (const auto& c : cases) {
    Repo repo(c.runLocal);
    auto r = runIn(repo.dir.path);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

// The subdirectory has no .halcyra folder of its own, so the output proves that the file is looked
// up from the repository root.
TEST(PortsCommand, WorksFromASubdirectoryOfTheRepository) {
  Repo repo(R"({"ports": {"web": 3000}})");
  auto r = runIn(repo.dir.sub("src/app"));
  EXPECT_EQ(r.out, "web: 3000\n");
  EXPECT_EQ(r.status, 0);
}

TEST(PortsCommand, EndsWithStatus2OutsideARepository) {
  TempDir dir;
  auto r = runIn(dir.path);
  EXPECT_EQ(r.out, "");
  // Only the two ends of the message are compared, because the text after "exit status 128: "
  // comes from git itself.
  EXPECT_TRUE(r.err.starts_with(kDie + "not inside a git repository: exit status 128: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
  EXPECT_EQ(r.status, 2);
}

TEST(PortsCommand, EndsWithStatus2WithoutTheRunLocalFile) {
  TempDir dir;
  gitInit(dir.path);
  auto r = runIn(dir.path);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            kDie + "missing .halcyra/run-local.json \u2014 re-deploy the Halcyra project or run terraform apply\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace velk::test
