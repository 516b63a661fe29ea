// velk ports in process: the configuration of the repository in the host's
// working directory, printed or refused.
#include <gtest/gtest.h>

#include "cmd_test_util.h"

namespace velk::test {
namespace {

// The en dash in UTF-8, written as bytes so that it does not depend on the source file's encoding.
const std::string kDash = "\xE2\x80\x93";

TEST(PortsHandler, PrintsWhatIsConfiguredAndTheBlock) {
  FakeHost host;
  repoHere(host, R"({"ports": {"backendApi": 3001, "web": 3000, "appPortBase": 4100}})");
  auto r = execute(host, {"ports"});
  // The block reserves twelve ports, 4100 to 4111, with chrome at offset 0. The configuration
  // gives no stride, so 20 applies and the next block starts at 4100 + 20 = 4120.
  EXPECT_EQ(r.out.rfind("backendApi: 3001\nweb: 3000\nappPortBase: 4100 (stride 20, reserved 4100" + kDash +
                            "4111)\n  chrome: 4100 (+0)\n",
                        0),
            0u)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("  next app block: 4120 (+20, stride)\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(host.runs.calls().empty());
}

TEST(PortsHandler, RefusesABlockOutsideThePortRange) {
  struct Case {
    std::string runLocal, err;
  };
  // In the first case the block's last port is 65525 + 11 = 65536, one above the highest port. In
  // the second the stride is the lowest 32-bit int, whose positive counterpart does not fit in an
  // int, so a range check that negates it would overflow.
  for (const auto& c : std::vector<Case>{
           {R"({"ports": {"appPortBase": 65525}})", kDie + "ports.appPortBase 65525 puts the app port block at 65525" +
                                                        kDash + "65536, outside the port range 1" + kDash + "65535\n"},
           {R"({"ports": {"appPortBase": 4100, "stride": -2147483648}})",
            kDie + "ports.stride -2147483648 is out of range: app port blocks lie at most 65535 apart\n"},
       }) {
    FakeHost host;
    repoHere(host, c.runLocal);
    auto r = execute(host, {"ports"});
    // The refusal comes before any output, so no partial listing is printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(PortsHandler, NothingConfiguredPrintsNothing) {
  FakeHost host;
  // A valid configuration without a ports entry is not an error: the command is silent and
  // succeeds.
  repoHere(host, R"({"techStack": "hugo"})");
  auto r = execute(host, {"ports"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(PortsHandler, OutsideARepositoryEndsWithStatusTwo) {
  FakeHost host;
  auto r = execute(host, {"ports"});
  EXPECT_EQ(r.err.rfind(kNotARepository, 0), 0u) << r.err;
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace velk::test
