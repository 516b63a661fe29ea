/*
 * Pins down how run target names become port numbers, port slots and device ids, mostly through
 * tables of inputs with the exact result or error text expected. A port is a base plus a fixed
 * offset per target, and a busy port sends the search to the next slot or the next stride. The
 * functions ending in With take the port lookup as an argument, so FakeProbe can decide which
 * ports are held and record the order of the questions. The tests of the real lookup use inputs
 * whose outcome does not depend on the machine, or a Busy socket that holds a loopback port. The
 * last tests check the printed port table, including its en dashes.
 */
#include "mobile/targets.h"

#include "ports/ports.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velk::mobile {
namespace {

// Spelled as its UTF-8 bytes, so the expected text does not depend on the encoding the compiler
// assumes for the source.
const std::string kDash = "\xE2\x80\x93";  // en dash

// Only whole names are aliases, and spaces are kept: " Chrome" becomes " chrome", which is still
// not "chrome". A name without an alias comes back merely in lower case, so a result from here is
// not proof that the target exists.
TEST(NormalizeTarget, MapsAliasesAndLowerCasesEverythingElse) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"WEB", "chrome"},
      {"web", "chrome"},
      {"Chrome", "chrome"},
      {"Android", "android-emulator"},
      {"android_emulator", "android-emulator"},
      {"ANDROID-EMULATOR", "android-emulator"},
      {"ios_simulator", "ios-simulator"},
      {"iOS-Simulator", "ios-simulator"},
      {"ios_device", "ios-device"},
      {"android_device", "android-device"},
      {"Android-Device", "android-device"},
      {"MacOS", "macos"},
      {"Windows", "windows"},
      {"LINUX", "linux"},
      {"iOS", "ios"},  // no such alias
      {" Chrome", " chrome"},
      {"chrome ", "chrome "},
      {"", ""},
      {"Desktop", "desktop"},
  };
  // The quotes in the failure text make leading and trailing spaces visible.
  for (const auto& c : cases) EXPECT_EQ(NormalizeTarget(c.in), c.want) << "'" << c.in << "'";
}

// The slot counts only for the two physical device targets, where it must be 0 to 2 and is added
// to the offset: ios_device with slot 2 gives 3 + 2 = 5, ANDROID_DEVICE gives 6 + 2 = 8. For the
// other targets it is ignored, so web with slot -5 is still 0. The slot error names the target as
// normalised, while the unknown target error repeats the caller's spelling, capitals and spaces
// included.
TEST(PortOffset, GivesTheOffsetOfTheTableOrTheReason) {
  struct Case {
    std::string target;
    int slot;
    int want;  // when err is empty
    std::string err;
  };
  const std::vector<Case> cases = {
      {"chrome", 0, 0, ""},
      {"chrome", 7, 0, ""},
      {"web", -5, 0, ""},
      {"ios-simulator", 2, 1, ""},
      {"android", 0, 2, ""},
      {"ios-device", 0, 3, ""},
      {"ios_device", 2, 5, ""},
      {"android-device", 0, 6, ""},
      {"ANDROID_DEVICE", 2, 8, ""},
      {"macos", 1, 9, ""},
      {"windows", 0, 10, ""},
      {"linux", 0, 11, ""},
      {"ios-device", 3, 0, "ios-device port slot must be 0, 1, or 2"},
      {"ios-device", -1, 0, "ios-device port slot must be 0, 1, or 2"},
      {"android-device", 3, 0, "android-device port slot must be 0, 1, or 2"},
      {"android_device", -1, 0, "android-device port slot must be 0, 1, or 2"},
      {"ios", 0, 0, "unknown run target: ios"},
      {" chrome", 0, 0, "unknown run target:  chrome"},
      {"Desktop", 0, 0, "unknown run target: Desktop"},
      {"", 0, 0, "unknown run target: "},
  };
  for (const auto& c : cases) {
    auto r = PortOffset(c.target, c.slot);
    // An empty err marks a row that must succeed. The ASSERT on the result comes before it is
    // dereferenced, and a failed one ends the whole test, not just the row.
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.target << " " << c.slot << ": " << r.error().message;
      EXPECT_EQ(*r, c.want) << c.target << " " << c.slot;
    } else {
      ASSERT_FALSE(r) << c.target << " " << c.slot;
      EXPECT_EQ(r.error().message, c.err);
    }
  }
}

// The rows show the precedence. A given id wins over everything, as in linux with "a", "b" and
// "id". Next, os and model together are joined with a bar, even for chrome. With only one of them,
// the iOS simulator uses it, without bars at its ends, while the other targets fall back to a
// fixed name: windows with os "14" is just "windows". An unknown target falls back to its
// lower-cased name.
TEST(DeviceIDForTarget, FollowsTheFirstMatchingRule) {
  struct Case {
    std::string target, os, model, id, want;
  };
  const std::vector<Case> cases = {
      {"ios-simulator", "", "iPhone 15", "", "iPhone 15"},
      {"ios-simulator", "17", "", "", "17"},
      {"ios-simulator", "17", "iPhone 15", "", "17|iPhone 15"},
      {"ios-simulator", "", "", "", "ios"},
      {"ios_simulator", "", "|iPhone|", "", "iPhone"},
      {"ios-simulator", "", "", "ABCD-1234", "ABCD-1234"},
      {"chrome", "", "", "", "chrome"},
      {"WEB", "", "Pixel", "", "chrome"},
      {"macos", "", "", "", "macos"},
      {"windows", "14", "", "", "windows"},
      {"Linux", "", "", "", "linux"},
      {"android", "", "", "", "android"},
      {"android-emulator", "", "Pixel 8", "", "android"},
      {"android-emulator", "34", "Pixel 8", "", "34|Pixel 8"},
      {"ios-device", "", "", "", "ios-device"},
      {"android_device", "", "Pixel", "", "android-device"},
      {"android-device", "", "", "emulator-5554", "emulator-5554"},
      {"Desktop", "", "", "", "desktop"},
      {"chrome", "os", "model", "", "os|model"},
      {"linux", "a", "b", "id", "id"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceIDForTarget(c.target, c.os, c.model, c.id), c.want)
        << c.target << " '" << c.os << "' '" << c.model << "' '" << c.id << "'";
}

// A lookup that reports the given ports as held and records what it was asked.
struct FakeProbe {
  // With no argument every port counts as free.
  explicit FakeProbe(std::set<int> busyPorts = {}) : busy(std::move(busyPorts)) {}
  std::set<int> busy;
  std::vector<int> asked;
  std::string failWith;
  // The returned function points back at this object, so the probe must stay alive and in place
  // while the code under test runs.
  PortProbe fn() {
    return [this](int port) -> base::Result<std::vector<std::string>> {
      // Recorded before the outcome is chosen, so a lookup that fails still shows up in asked.
      asked.push_back(port);
      if (!failWith.empty()) return base::fail("{}", failWith);
      // One process id is enough to mark the port as held; an empty list means it is free.
      if (busy.count(port)) return std::vector<std::string>{"4242"};
      return std::vector<std::string>{};
    };
  }
};

// The result is a slot, not a port. From base 4100 an ios-device starts at 4103 and an
// android-device at 4106, so with 4106 and 4107 held the answer is slot 2, port 4108. Targets
// without slots give 0 without a lookup, and so does an unknown name, which is no error here
// although PortOffset refuses it.
TEST(PickFreeInstance, TakesTheFirstFreeSlotOfAPhysicalDevice) {
  struct Case {
    std::string name, target;
    std::set<int> busy;
    int want;
    std::vector<int> asked;
  };
  const std::vector<Case> cases = {
      {"chrome needs no slot", "chrome", {4100}, 0, {}},
      {"simulator needs no slot", "ios-simulator", {4101}, 0, {}},
      {"unknown target", "ios", {}, 0, {}},
      {"ios-device, first free", "ios-device", {}, 0, {4103}},
      {"ios-device, base+3 busy", "ios-device", {4103}, 1, {4103, 4104}},
      {"android-device, two busy", "Android_Device", {4106, 4107}, 2, {4106, 4107, 4108}},
  };
  for (const auto& c : cases) {
    FakeProbe probe(c.busy);
    auto r = pickFreeInstanceWith(4100, c.target, probe.fn());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.name;
    // Comparing the whole list proves both the order and that the search stops at the first free
    // port.
    EXPECT_EQ(probe.asked, c.asked) << c.name;
  }
}

TEST(PickFreeInstance, FailsWhenAllThreeSlotsAreTaken) {
  // These are base 4100 plus offsets 6, 7 and 8, the whole range of an android-device.
  FakeProbe probe({4106, 4107, 4108});
  auto r = pickFreeInstanceWith(4100, "android_device", probe.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "all three ports for android-device are in use; stop another session first");
}

TEST(PickFreeInstance, ReturnsTheFirstProbeErrorUnchanged) {
  FakeProbe probe;
  probe.failWith = "read /proc/net/tcp: Permission denied";
  auto r = pickFreeInstanceWith(4100, "ios-device", probe.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "read /proc/net/tcp: Permission denied");
  // A failed lookup ends the search at once: ports 4104 and 4105 are not tried.
  EXPECT_EQ(probe.asked, std::vector<int>{4103});

  // Through the real lookup: base -3 makes slot 0 port 0.
  auto real = PickFreeInstance(-3, 20, "ios-device");
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().message, "invalid port: 0");
}

// The first candidate is base plus offset plus slot, followed by at most two more, each a stride
// higher: android-device slot 1 from 4100 gives 4107, 4127, 4147. Each candidate of a mobile
// target is checked against 1 to 65535 before it is probed, so after a busy 65535 the next one,
// 65555, is an error and is missing from asked. Browser and desktop targets skip both the range
// check and the probe, which is why linux can return 65535 + 11 = 65546.
TEST(ResolvePortForRun, ProbesOnlyMobileTargetsAndWalksTheStride) {
  struct Case {
    std::string name;
    int base, stride;
    std::string target;
    int slot;
    std::set<int> busy;
    int want;  // when err is empty
    std::string err;
    std::vector<int> asked;
  };
  const std::vector<Case> cases = {
      {"linux is never checked", 4100, 20, "linux", 0, {4111}, 4111, "", {}},
      {"linux above the last port", 65535, 20, "linux", 0, {}, 65546, "", {}},
      {"chrome with a slot", 4100, 20, "web", 2, {4100}, 4100, "", {}},
      {"macos", 4100, 20, "macos", 0, {}, 4109, "", {}},
      {"windows", 4100, 20, "windows", 0, {}, 4110, "", {}},
      {"simulator at the last port", 65534, 20, "ios-simulator", 0, {}, 65535, "", {65535}},
      {"next candidate out of range",
       65534,
       20,
       "ios-simulator",
       0,
       {65535},
       0,
       "computed port 65555 is out of range",
       {65535}},
      {"base 0 stride 0", 0, 0, "ios-simulator", 0, {}, 1, "", {1}},
      {"stride 0 probes the same port three times",
       0,
       0,
       "ios-simulator",
       0,
       {1},
       0,
       "no free port for ios-simulator near 1 (also tried +0 and +0)",
       {1, 1, 1}},
      {"first candidate below 1", -1, 20, "ios_simulator", 0, {}, 0, "computed port 0 is out of range", {}},
      {"emulator one stride up", 4100, 20, "android", 0, {4102}, 4122, "", {4102, 4122}},
      {"device slot 1 two strides up", 4100, 20, "android-device", 1, {4107, 4127}, 4147, "", {4107, 4127, 4147}},
      {"all three taken",
       4100,
       20,
       "ios-device",
       2,
       {4105, 4125, 4145},
       0,
       "no free port for ios-device near 4105 (also tried +20 and +40)",
       {4105, 4125, 4145}},
      {"bad slot", 4100, 20, "ios-device", 3, {}, 0, "ios-device port slot must be 0, 1, or 2", {}},
      {"unknown target, named as normalised", 4100, 20, "Desktop", 0, {}, 0, "unknown run target: desktop", {}},
  };
  for (const auto& c : cases) {
    FakeProbe probe(c.busy);
    // The target goes in as written in the row. The resolver normalises it first, so its unknown
    // target error says "desktop" where PortOffset says "Desktop".
    auto r = resolvePortForRunWith(c.base, c.stride, c.target, c.slot, probe.fn());
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.err) << c.name;
    }
    // Checked for failing rows too: a bad slot or an unknown target must be refused before any
    // port is looked up.
    EXPECT_EQ(probe.asked, c.asked) << c.name;
  }
}

// A lookup that fails is not taken for a busy port; otherwise the caller would read "no free port"
// instead of the real cause.
TEST(ResolvePortForRun, ReturnsTheProbeErrorUnchanged) {
  FakeProbe probe;
  probe.failWith = "lsof: exit status 2: boom";
  auto r = resolvePortForRunWith(4100, 20, "ios-simulator", 0, probe.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "lsof: exit status 2: boom");
}

// Neither call depends on what is running on the machine: linux is returned unprobed, and the
// simulator's -1 + 1 = 0 fails the range check before a lookup.
TEST(ResolvePortForRun, UsesTheRealLookupWithoutCheckingDesktopPorts) {
  auto desktop = ResolvePortForRun(65535, 20, "linux", 0);
  ASSERT_TRUE(desktop);
  EXPECT_EQ(*desktop, 65546);
  auto low = ResolvePortForRun(-1, 20, "ios-simulator", 0);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().message, "computed port 0 is out of range");
}

#ifndef _WIN32
// A listening socket on 127.0.0.1 whose next port up nobody listens on.
struct Busy {
  int fd = -1;
  int port = 0;
  // Tries up to 20 ports picked by the system until the one above is free as well. If none fits,
  // fd stays -1, so a test must check fd before it uses port.
  Busy() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Close-on-exec keeps a child process from inheriting the listener and holding the port
      // open.
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The zeroed port asks the system for an unused one; getsockname then reads back which it
      // chose.
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
        auto above = ports::PortListeningPIDs(port + 1);
        // Returning here keeps the socket open, and that is what makes the port busy. A lookup
        // that failed does not count as a free neighbour.
        if (port < 65535 && above && above->empty()) return;
      }
      ::close(fd);
      // Reset so that the destructor does not close the same descriptor a second time.
      fd = -1;
    }
  }
  ~Busy() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(PickFreeInstance, SkipsAReallyBusyPort) {
  Busy busy;
  ASSERT_GE(busy.fd, 0);
  // An ios-device starts at offset 3, so slot 0 falls on the held port and slot 1 on the free one
  // above it.
  int base = busy.port - 3;
  auto slot = PickFreeInstance(base, 20, "ios-device");
  ASSERT_TRUE(slot) << slot.error().message;
  EXPECT_EQ(*slot, 1);
}

TEST(ResolvePortForRun, MovesAStrideAwayFromAReallyBusyPort) {
  Busy busy;
  ASSERT_GE(busy.fd, 0);
  // The simulator's offset is 1, so the first candidate is busy.port itself, and a stride of 1
  // makes the second the neighbour that Busy found free.
  auto port = ResolvePortForRun(busy.port - 1, 1, "ios-simulator", 0);
  ASSERT_TRUE(port) << port.error().message;
  EXPECT_EQ(*port, busy.port + 1);
}
#endif

// Both offsets are added to the base, and equal ends collapse to a single number without a dash.
// Negative values are plain arithmetic: -10 + 2 gives -8.
TEST(FormatOffsetRange, JoinsARangeWithAnEnDash) {
  EXPECT_EQ(formatOffsetRange(4100, 0, 0), "4100");
  EXPECT_EQ(formatOffsetRange(4100, 3, 5), "4103" + kDash + "4105");
  EXPECT_EQ(formatOffsetRange(0, 1, 1), "1");
  EXPECT_EQ(formatOffsetRange(-10, 0, 2), "-10" + kDash + "-8");
}

// Zero or fewer slots mean the default of 4, and more than 11 are cut to 11, so the pool ends at
// 4111 at the latest. The note shows the clamped count, not the one passed in.
TEST(AppPortLines, ClampsTheMetroPool) {
  struct Case {
    int slots;
    std::string ports, note;
  };
  const std::vector<Case> cases = {
      {0, "4101" + kDash + "4104", "+1..+4"},
      {-3, "4101" + kDash + "4104", "+1..+4"},
      {1, "4101", "+1..+1"},
      {4, "4101" + kDash + "4104", "+1..+4"},
      {11, "4101" + kDash + "4111", "+1..+11"},
      {20, "4101" + kDash + "4111", "+1..+11"},
  };
  for (const auto& c : cases) {
    auto lines = AppPortLines(4100, 20, c.slots);
    // Checked before the fixed index 5 is used below; a changed row order shows up in the label.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[5].Label, "mobile Metro pool");
    EXPECT_EQ(lines[5].Ports, c.ports) << c.slots;
    EXPECT_EQ(lines[5].Note, c.note) << c.slots;
  }
}

// The next block starts at base plus stride, 4100 + 35 = 4135.
TEST(AppPortLines, NextBlockUsesTheStrideAsGiven) {
  auto lines = AppPortLines(4100, 35, 4);
  EXPECT_EQ(lines[9].Label, "next app block");
  EXPECT_EQ(lines[9].Ports, "4135");
  EXPECT_EQ(lines[9].Note, "+35, stride");
}

// The parentheses go together with the note.
TEST(FormatAppPortLine, LeavesOutAnEmptyNote) {
  EXPECT_EQ(FormatAppPortLine("chrome", "4100", "+0"), "  chrome: 4100 (+0)");
  EXPECT_EQ(FormatAppPortLine("chrome", "4100", ""), "  chrome: 4100");
}

TEST(FormatAppPortBlock, PrintsTheWorkedExampleWithoutATrailingNewline) {
  // The dash is joined on as a string of its own: written inside one literal, the escape \x93
  // would swallow the digit 4 that follows it. The reserved range covers offsets 0 to 11 only,
  // while the next block starts a full stride higher, at 4120.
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
                           "  next app block: 4120 (+20, stride)";
  EXPECT_EQ(FormatAppPortBlock(4100, 20, 4), want);
}

}  // namespace
}  // namespace velk::mobile
