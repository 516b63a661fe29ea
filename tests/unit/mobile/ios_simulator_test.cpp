/*
 * Checks how a simulator is chosen, created and booted from an OS wish and a model wish. The first
 * tests call the key, score, ranking and JSON decoding functions directly on literal values. The
 * IOSStandIns tests then run the whole flow against fake command-line tools: each test writes
 * fixture files, calls one entry point, and compares the result, the console text and the logged
 * command lines. The log is compared in order, so adding, dropping or moving a simctl call breaks
 * these tests even when the returned UDID stays the same.
 */
#include "mobile/ios_simulator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/captured_console.h"
#include "support/scoped_env.h"
#include "support/support.h"

namespace velk::mobile {
namespace {

// The parts of a version are joined by hyphens here, and the version term of a score reads only up
// to the first hyphen. kRT175 and kRT170 therefore both count as 17, which the tie test relies on.
const std::string kRT175 = "com.apple.CoreSimulator.SimRuntime.iOS-17-5";
const std::string kRT180 = "com.apple.CoreSimulator.SimRuntime.iOS-18-0";
const std::string kRT170 = "com.apple.CoreSimulator.SimRuntime.iOS-17-0";
const std::string kType15 = "com.apple.CoreSimulator.SimDeviceType.iPhone-15";
const std::string kType15Pro = "com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro";

// The default type fits the wish "iphone15" whatever the name says, so a test about names alone
// must keep in mind that the type can still match.
iosSimulatorDevice sim(const std::string& name, const std::string& udid, const std::string& type = kType15,
                       bool available = true) {
  return {name, udid, available, type};
}

TEST(IOSKeys, NormalisedKeysAndDigits) {
  EXPECT_EQ(iosNormKey("iPhone 15 Pro Max"), "iphone15promax");
  EXPECT_EQ(iosNormKey("  iOS-17.5 "), "ios175");
  EXPECT_EQ(iosNormKey("VELK: iPhone 15"), "velkiphone15");
  // Only ASCII letters and digits survive, so a name made up of other characters becomes an empty
  // key, and an empty wish matches any model.
  EXPECT_EQ(iosNormKey("ÄÖ"), "");
  EXPECT_EQ(iosOSKeyDigits("iOS 17.5"), "175");
  EXPECT_EQ(iosOSKeyDigits("latest"), "");
  // The first number counts, with at most one decimal part and its dot removed. A hyphen ends the
  // number, so the runtime identifier gives "17", while "iOS 17.5.1" below gives "175" and loses
  // the last part.
  EXPECT_EQ(iosRuntimeDigits(kRT175), "17");
  EXPECT_EQ(iosRuntimeDigits("iOS 17.5.1"), "175");
  EXPECT_EQ(iosRuntimeDigits("ios17."), "17");
  EXPECT_EQ(iosRuntimeDigits("no number"), "");
}

// A wish matches when it occurs in the key and the text right after it does not begin with a
// variant word. For "iphone15" in "iphone15pro" the rest is "pro", so it is refused; in
// "velkiphone15" nothing follows, so the prefix does no harm.
TEST(IOSModelMatchesKey, VariantWordsAfterTheWishRefuse) {
  struct Case {
    std::string want, key;
    bool match;
  };
  const std::vector<Case> cases = {
      {"", "anything", true},
      {"iphone15", "iphone15", true},
      {"iphone15", "velkiphone15", true},
      {"iphone15", "iphone15pro", false},
      {"iphone15", "iphone15plus", false},
      {"iphone15pro", "iphone15promax", false},
      {"iphone15pro", "velkiphone15pro", true},
      {"iphone15promax", "iphone15promax", true},
      {"ipad", "ipadmini6thgeneration", false},
      {"ipadmini", "ipadmini6thgeneration", true},
      {"iphone", "iphone15plus", true},  // "15plus" does not begin with a variant word
      {"iphone16", "iphone15", false},
  };
  for (const auto& c : cases) EXPECT_EQ(iosModelMatchesKey(c.want, c.key), c.match) << c.want << " in " << c.key;
}

// The score is a sum of a name or type term, an OS term and a version term. sim() supplies a
// fitting device type in the first cases too, yet the 60 points for the type appear only when the
// name does not fit.
TEST(IOSSimulatorMatchScore, NameTypeVelkPrefixOSAndRuntimeVersion) {
  // Exact name: 200, plus 17×10 from the runtime key.
  EXPECT_EQ(iosSimulatorMatchScore("", "iphone15", kRT175, "iPhone 15", sim("iPhone 15", "u")), 370);
  // The same device gains 10 points from the newer runtime: 200 + 18×10 = 380 against 370.
  EXPECT_EQ(iosSimulatorMatchScore("", "iphone15", kRT180, "iPhone 15", sim("iPhone 15", "u")), 380);
  // A created simulator: 110 for the containment, 30 for the prefix.
  EXPECT_EQ(iosSimulatorMatchScore("", "iphone15", kRT175, "VELK: iPhone 15", sim("VELK: iPhone 15", "u")),
            110 + 30 + 170);
  // Only the device type fits the wish.
  EXPECT_EQ(iosSimulatorMatchScore("", "iphone15", kRT175, "My phone", sim("My phone", "u")), 60 + 170);
  // The os digits found in the runtime key.
  EXPECT_EQ(iosSimulatorMatchScore("175", "", kRT175, "iPhone 15", sim("iPhone 15", "u")), 80 + 170);
  // A wish the runtime does not meet costs nothing here; only the 80 points are missing. Leaving
  // such runtimes out is the job of the ranking.
  EXPECT_EQ(iosSimulatorMatchScore("18", "", kRT175, "iPhone 15", sim("iPhone 15", "u")), 170);
  // A runtime key with a decimal number and one with none.
  EXPECT_EQ(iosSimulatorMatchScore("", "", "iOS 17.5", "x", sim("x", "u")), 175);
  // Empty wishes add nothing and a key without digits has no version term, so the sum is zero and
  // not an error.
  EXPECT_EQ(iosSimulatorMatchScore("", "", "iOS", "x", sim("x", "u")), 0);
}

// Each entry that must be dropped for an iPhone 15 wish has one reason of its own: another model,
// not available, a blank UDID, or a runtime that is not iOS. The order of the list differs from
// the expected ranking, so passing the list through unsorted would fail.
iosDeviceMap sampleDevices() {
  return {
      {kRT175,
       {sim("iPhone 15 Pro", "PRO-175", kType15Pro), sim("iPhone 15", "I15-175"), sim("VELK: iPhone 15", "VELK-175"),
        sim("iPhone 15", "GONE-175", kType15, false), sim("iPhone 15", "   ")}},
      {kRT180, {sim("iPhone 15", "I15-180")}},
      {"com.apple.CoreSimulator.SimRuntime.watchOS-10-5", {sim("iPhone 15", "WATCH")}},
  };
}

// Reduces the matches to their UDIDs so that one comparison checks both which simulators remain
// and in what order.
std::vector<std::string> udids(const std::vector<iosSimulatorMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.udid);
  return out;
}

// By the score terms above, the three survivors have 200 + 180 = 380, 200 + 170 = 370 and 110 + 30
// + 170 = 310 points. The gap between the first two is only the runtime version, so an exact name
// on an older iOS loses to the same name on a newer one.
TEST(RankIOSSimulatorCandidates, BestFirstOnlyAvailableIOSAndFittingModels) {
  // The Pro is no candidate for iPhone 15, nor are unavailable, blank or
  // non-iOS simulators; the 18 runtime wins on its version term.
  EXPECT_EQ(udids(rankIOSSimulatorCandidates(sampleDevices(), "", "iphone15")),
            (std::vector<std::string>{"I15-180", "I15-175", "VELK-175"}));
  // An os wish with digits keeps only runtimes that contain them.
  EXPECT_EQ(udids(rankIOSSimulatorCandidates(sampleDevices(), "17", "iphone15")),
            (std::vector<std::string>{"I15-175", "VELK-175"}));
  // An os wish without digits excludes nothing.
  EXPECT_EQ(udids(rankIOSSimulatorCandidates(sampleDevices(), "latest", "iphone15")),
            (std::vector<std::string>{"I15-180", "I15-175", "VELK-175"}));
}

TEST(RankIOSSimulatorCandidates, TiesGoToTheSmallerRuntimeKeyThenNameThenListedOrder) {
  // All three score 200 + 170 = 370. The 17-0 runtime is listed second on purpose, so A-170 can
  // come first only through the comparison of runtime keys; B before B2 then shows that equal
  // entries keep their listed order.
  iosDeviceMap devices = {
      {kRT175, {sim("iPhone 15", "B-175"), sim("iPhone 15", "B2-175")}},
      {kRT170, {sim("iPhone 15", "A-170")}},
  };
  EXPECT_EQ(udids(rankIOSSimulatorCandidates(devices, "", "iphone15")),
            (std::vector<std::string>{"A-170", "B-175", "B2-175"}));
  // With no wishes both phones have only the 170 of the runtime, and the runtime key is the same,
  // so the name decides.
  iosDeviceMap named = {{kRT175, {sim("b phone", "B"), sim("a phone", "A")}}};
  EXPECT_EQ(udids(rankIOSSimulatorCandidates(named, "", "")), (std::vector<std::string>{"A", "B"}));
}

TEST(IOSRuntimePickScore, OSDigitsAndWholeDecimalVersion) {
  // The version term is the Version field times ten, 17.5 giving 175. Unlike a simulator's score,
  // it is not taken from the hyphenated identifier, which would give 170.
  iosRuntime rt{"iOS 17.5", "com.apple.CoreSimulator.SimRuntime.iOS-17-5", "17.5", true};
  EXPECT_EQ(iosRuntimePickScore("17", rt), 100 + 80 + 175);
  EXPECT_EQ(iosRuntimePickScore("", rt), 175);
  // An OS wish that does not fit leaves the version term in place, so such a runtime can still be
  // picked when nothing better is available.
  EXPECT_EQ(iosRuntimePickScore("18", rt), 175);
  rt.Version = "17.0.1";  // not a decimal number as a whole
  EXPECT_EQ(iosRuntimePickScore("", rt), 0);
  // The name and identifier still say 17.5, so both the 100 and the 80 are earned by the digits of
  // Version alone, even though it no longer yields a version term.
  EXPECT_EQ(iosRuntimePickScore("1701", rt), 100 + 80);
}

// A fitting model is worth 100, the right family 20 and being an iPhone 5. The 5 points are small
// enough never to outweigh a model or family, and they settle the choice when no model is wished
// for.
TEST(IOSDeviceTypePickScore, ModelFamilyAndIPhonePreference) {
  deviceType iphone{"iPhone 15", kType15};
  deviceType ipad{"iPad Air (5th generation)", "com.apple.CoreSimulator.SimDeviceType.iPad-Air--5th-generation-"};
  EXPECT_EQ(iosDeviceTypePickScore("iphone15", iphone), 100 + 20 + 5);
  EXPECT_EQ(iosDeviceTypePickScore("", iphone), 5);
  EXPECT_EQ(iosDeviceTypePickScore("", ipad), 0);
  EXPECT_EQ(iosDeviceTypePickScore("ipadair", ipad), 100 + 20);
  // The sum is 0, the same as for an iPad with no wish at all, so a failed family match gains
  // nothing.
  EXPECT_EQ(iosDeviceTypePickScore("iphone", ipad), 20 + 0 - 20 + 0);  // wish family, type not of it
}

TEST(DecodeIOSDeviceList, KeepsTheListedOrderAndIgnoresUnknownKeys) {
  // The runtime beginning with "z" stands first to show that the result is not sorted by key;
  // taking the first iPhone later depends on the listed order. The second entry spells its keys in
  // other cases, which must still be recognised.
  auto got = DecodeIOSDeviceList(R"({"devices": {
      "z-runtime-iOS": [{"name": "Z", "udid": "Z1", "isAvailable": true, "state": "Shutdown"}],
      "a-runtime-iOS": [{"Name": "A", "UDID": "A1", "isavailable": false, "deviceTypeIdentifier": "T"}, null],
      "empty": null}})");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].first, "z-runtime-iOS");
  EXPECT_EQ((*got)[0].second[0].UDID, "Z1");
  EXPECT_TRUE((*got)[0].second[0].IsAvailable);
  EXPECT_EQ((*got)[1].first, "a-runtime-iOS");
  // A null in the list stays as an entry with default fields. Its UDID is blank, and the ranking
  // drops blank UDIDs, so it can't be chosen.
  ASSERT_EQ((*got)[1].second.size(), 2u);
  EXPECT_EQ((*got)[1].second[0].Name, "A");
  EXPECT_EQ((*got)[1].second[0].DeviceTypeIdentifier, "T");
  EXPECT_FALSE((*got)[1].second[0].IsAvailable);
  EXPECT_EQ((*got)[1].second[1].UDID, "");
  EXPECT_TRUE((*got)[2].second.empty());
}

TEST(DecodeIOSDeviceList, WrongTypesAndBrokenJSONFail) {
  // A value of the wrong type makes the whole decode fail: "yes" is not turned into a boolean, nor
  // 5 into text. An empty text fails as well, so a tool that prints nothing is not mistaken for
  // one that lists no devices.
  for (const char* text : {R"({"devices": []})", R"({"devices": {"r": [{"isAvailable": "yes"}]}})",
                           R"({"devices": {"r": [{"udid": 5}]}})", R"({"devices": {"r": {}}})", "[]", "{", ""}) {
    EXPECT_FALSE(DecodeIOSDeviceList(text)) << text;
  }
  auto typeErr = DecodeIOSDeviceList(R"({"devices": {"r": [{"isAvailable": "yes"}]}})");
  ASSERT_FALSE(typeErr);
  // The field path leaves out the runtime key: it reads devices.isAvailable although the value
  // sits under "r".
  EXPECT_EQ(typeErr.error().message, "json: cannot unmarshal string into field devices.isAvailable of type bool");
  // A top-level null is accepted and gives an empty list, unlike "[]", which fails above.
  auto empty = DecodeIOSDeviceList("null");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(DecodeIOSTypesAndRuntimes, ReadTheirLists) {
  auto types = decodeIOSDeviceTypes(R"({"devicetypes": [{"name": "iPhone 15", "identifier": "T15"}]})");
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 1u);
  EXPECT_EQ((*types)[0].Identifier, "T15");
  auto runtimes = decodeIOSRuntimes(
      R"({"runtimes": [{"name": "iOS 17.5", "identifier": "R", "version": "17.5", "isAvailable": true}]})");
  ASSERT_TRUE(runtimes);
  ASSERT_EQ(runtimes->size(), 1u);
  EXPECT_EQ((*runtimes)[0].Version, "17.5");
  EXPECT_TRUE((*runtimes)[0].IsAvailable);
  // The lists must be JSON arrays; a single object in place of the array is an error and is not
  // read as a list of one.
  EXPECT_FALSE(decodeIOSRuntimes(R"({"runtimes": {"name": "x"}})"));
  EXPECT_FALSE(decodeIOSDeviceTypes(R"({"devicetypes": [{"name": 1}]})"));
}

// The xcrun, open and defaults stand-ins of tests/fakes answering from a
// folder of fixtures; every call lands in one log.
class IOSStandIns : public ::testing::Test {
 protected:
  test::CapturedConsole io;
  // The folder of fakes goes in front of PATH so that xcrun, open and defaults resolve to the
  // scripts there, while the rest of PATH stays for the tools a shell script may need.
  void SetUp() override {
#ifdef _WIN32
    // GTEST_SKIP returns from SetUp and the test body does not run, so the environment below is
    // left alone on Windows.
    GTEST_SKIP() << "the xcrun stand-in is a POSIX shell script";
#endif
    set("PATH", test::fakesDir() + ":" + platform::GetEnvOr("PATH"));
    set("VELK_FAKE_XCRUN_DIR", dir.path);
    set("VELK_FAKE_LOG", log);
  }
  void set(const std::string& name, const std::string& value) { env.set(name, value); }
  // A file such as available.json holds the answer to one listing, and a file named "fail." plus
  // the call makes that call fail with status 3 and the content as its message. Tests write the
  // same name again to change the answer halfway through.
  void fixture(const std::string& name, const std::string& content) { test::writeFile(dir.path + "/" + name, content); }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::string text = test::readFile(log);
    size_t start = 0;
    // Only lines closed by a newline are returned. For "a\nb\n", the first newline at 1 gives "a"
    // and moves start to 2, the one at 3 gives "b" and moves start to 4, and the next search finds
    // nothing.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
  // Builds a line as the log holds it: full path of the script, a tab, then the arguments. An
  // argument containing blanks appears in single quotes, so callers must write the quotes
  // themselves.
  std::string xcrun(const std::string& args) const { return test::fakesDir() + "/xcrun\t" + args; }

  // Must stay above log, whose initialiser reads dir.path, because members are initialised in the
  // order of their declaration. It also outlives env, as members are destroyed in reverse order.
  test::TempDir dir;
  std::string log = dir.path + "/calls.log";
  test::ScopedEnv env;
};

// The watch has "iPhone" in its name, so only its runtime key can rule it out. The iPad and the
// Pro come before the plain iPhone 15, and the newest runtime comes last, so "first listed" and
// "best match" give different answers. The blanks around I15-175 show whether a UDID is trimmed.
const std::string kAvailable = R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.watchOS-10-5": [
    {"name": "Apple Watch iPhone", "udid": "WATCH-1", "isAvailable": true}],
  "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
    {"name": "iPad Air", "udid": "IPAD-175", "isAvailable": true},
    {"name": "iPhone 15 Pro", "udid": "PRO-175", "isAvailable": true,
     "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro"},
    {"name": "iPhone 15", "udid": " I15-175 ", "isAvailable": true,
     "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-15"}],
  "com.apple.CoreSimulator.SimRuntime.iOS-18-0": [
    {"name": "iPhone 15", "udid": "I15-180", "isAvailable": true,
     "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-15"}]}})";

// The Pro stands before the plain iPhone 15, so the model wish has to tell them apart. The blanks
// in the third entry must be gone from the create command, and the last entry has a blank
// identifier.
const std::string kTypes = R"({"devicetypes": [
  {"name": "iPad Air", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPad-Air"},
  {"name": "iPhone 15 Pro", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro"},
  {"name": " iPhone 15 ", "identifier": " com.apple.CoreSimulator.SimDeviceType.iPhone-15 "},
  {"name": "iPhone 15 again", "identifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-15-Again"},
  {"name": "No id", "identifier": "  "}]})";

// The highest version, 18.0, is not available, and 17.5 comes after 16.4, so the right pick needs
// both the availability check and a comparison of versions. The blanks around R175 must not reach
// the create command.
const std::string kRuntimes = R"({"runtimes": [
  {"name": "watchOS 10.5", "identifier": "W105", "version": "10.5", "isAvailable": true},
  {"name": "iOS 18.0", "identifier": "R180", "version": "18.0", "isAvailable": false},
  {"name": "iOS 16.4", "identifier": "R164", "version": "16.4", "isAvailable": true},
  {"name": "iOS 17.5", "identifier": " R175 ", "version": "17.5", "isAvailable": true}]})";

TEST_F(IOSStandIns, MatchReturnsTheBestAvailableSimulatorAsListed) {
  fixture("available.json", kAvailable);
  auto got = matchIOSSimulatorUDID("", "iPhone 15", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "I15-180");
  // The wish "17.5" becomes the digits "175", which occur in the normalised 17-5 key only, so the
  // higher-scoring 18.0 device is left out.
  got = matchIOSSimulatorUDID("17.5", "iPhone 15", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, " I15-175 ");  // untrimmed, as listed
  // Two lookups log two listings: the result of the first is not kept for the second.
  EXPECT_EQ(calls(), (std::vector<std::string>{xcrun("simctl list devices available -j"),
                                               xcrun("simctl list devices available -j")}));
}

// The message shows the wishes in normalised form, "17.5" as 175 and "iPhone 15" as iphone15, and
// leaves out the flag of an empty wish.
TEST_F(IOSStandIns, NoMatchNamesTheNormalisedWishesAndTheListingHint) {
  fixture("available.json", R"({"devices": {"com.apple.CoreSimulator.SimRuntime.watchOS-10-5": []}})");
  auto got = matchIOSSimulatorUDID("17.5", "iPhone 15", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "no matching iOS simulator found (--os 175) (--model iphone15); run `velk devices list --platform ios` to "
            "see available devices");
  got = matchIOSSimulatorUDID("", "", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "no matching iOS simulator found; run `velk devices list --platform ios` to see available devices");
}

TEST_F(IOSStandIns, AFailedListingIsWrapped) {
  // The text becomes the tool's error output; its newline is kept at the end of the message.
  fixture("fail.available", "simctl: boom\n");
  auto got = matchIOSSimulatorUDID("", "iPhone 15", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "could not list iOS simulators: exit status 3: simctl: boom\n");
  // The other callers of the listing pass its error on unchanged.
  auto any = findAvailableSimulatorUDID(io);
  ASSERT_FALSE(any);
  EXPECT_EQ(any.error().message, "exit status 3: simctl: boom\n");
}

// The UDID printed by simctl create is trimmed before it is returned. R175 wins with 175 points
// over the 164 of R164, as 18.0 is not available.
TEST_F(IOSStandIns, CreateUsesTheBestRuntimeAndDeviceType) {
  fixture("devicetypes.json", kTypes);
  fixture("runtimes.json", kRuntimes);
  fixture("create.out", "  NEW-UDID\n");
  auto got = createIOSSimulatorForOSModel("", "iPhone 15", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "NEW-UDID");
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         xcrun("simctl list devicetypes -j"),
                         xcrun("simctl list runtimes -j"),
                         xcrun("simctl create 'VELK: iPhone 15' com.apple.CoreSimulator.SimDeviceType.iPhone-15 R175"),
                     }));
  EXPECT_NE(err.find("Creating iOS simulator \"VELK: iPhone 15\"...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Created iOS simulator \"VELK: iPhone 15\" (NEW-UDID)\n"), std::string::npos) << err;
}

TEST_F(IOSStandIns, CreateWithAnOSWishPrefersItsRuntime) {
  fixture("devicetypes.json", kTypes);
  fixture("runtimes.json", kRuntimes);
  fixture("create.out", "U\n");
  // For the wish "16.4", R164 scores 100 + 80 + 164 = 344 and beats R175 with its bare 175, so the
  // wish outweighs the newer version.
  auto got = createIOSSimulatorForOSModel("16.4", "", io);
  ASSERT_TRUE(got) << got.error().message;
  // No model: the first iPhone type scores 5 and wins over the iPad (0).
  EXPECT_EQ(calls().back(),
            xcrun("simctl create 'VELK: iPhone 15 Pro' com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro R164"));
}

TEST_F(IOSStandIns, ABlankTypeNameGivesTheGenericSimulatorName) {
  // A type needs an identifier but not a name: with a blank name it can still be created, under a
  // fixed name after the prefix.
  fixture("devicetypes.json", R"({"devicetypes": [{"name": "  ", "identifier": "T-BLANK"}]})");
  fixture("runtimes.json", kRuntimes);
  fixture("create.out", "U\n");
  auto got = createIOSSimulatorForOSModel("", "", io);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(calls().back(), xcrun("simctl create 'VELK: Simulator' T-BLANK R175"));
}

// The steps share one folder, and each replaces or adds a fixture so that the next failure is
// reached. Fixtures from earlier steps stay in force, so the order of the steps matters.
TEST_F(IOSStandIns, CreateFailures) {
  fixture("devicetypes.json", kTypes);
  fixture("runtimes.json", R"({"runtimes": [{"name": "iOS 18.0", "identifier": "R", "isAvailable": false}]})");
  auto got = createIOSSimulatorForOSModel("", "iPhone 15", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "no iOS simulator runtime available");

  // An available runtime with a blank identifier counts as no runtime, because create would have
  // nothing to pass on.
  fixture("runtimes.json", R"({"runtimes": [{"name": "iOS 18.0", "identifier": "  ", "isAvailable": true}]})");
  got = createIOSSimulatorForOSModel("", "iPhone 15", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "no iOS simulator runtime available");

  fixture("runtimes.json", kRuntimes);
  got = createIOSSimulatorForOSModel("", "Galaxy S23", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "no matching iOS device type for --model galaxys23");

  // The create call itself succeeds here, but its output is empty after trimming, and that is
  // reported as an error and not returned as a UDID.
  fixture("create.out", " \n");
  got = createIOSSimulatorForOSModel("", "iPhone 15", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "simctl create did not return a UDID");

  // The failure file takes effect although runtimes.json is still there, and the error comes back
  // without added text.
  fixture("fail.runtimes", "no runtimes\n");
  got = createIOSSimulatorForOSModel("", "iPhone 15", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "exit status 3: no runtimes\n");
}

TEST_F(IOSStandIns, EnsureCreatesWhenNothingMatches) {
  fixture("available.json", kAvailable);
  fixture("devicetypes.json", kTypes);
  fixture("runtimes.json", kRuntimes);
  fixture("create.out", "CREATED\n");
  // The digits "164" occur in neither iOS runtime key of the listing, so no simulator matches and
  // the create path is taken. The console message shows the wishes as given, not normalised.
  auto got = ensureIOSSimulatorUDID("16.4", "iPhone 15", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "CREATED");
  EXPECT_NE(err.find("No matching iOS simulator found; creating one (16.4, iPhone 15)...\n"), std::string::npos) << err;
  EXPECT_EQ(calls().back(),
            xcrun("simctl create 'VELK: iPhone 15' com.apple.CoreSimulator.SimDeviceType.iPhone-15 R164"));

  // A match is returned without creating anything.
  auto matched = ensureIOSSimulatorUDID("18", "iPhone 15", io);
  ASSERT_TRUE(matched);
  EXPECT_EQ(*matched, "I15-180");
}

// With neither an OS nor a model wish there is nothing to build a simulator from, so the error of
// the match is returned. The log proves that types and runtimes were not even listed.
TEST_F(IOSStandIns, EnsureWithoutWishesCreatesNothing) {
  fixture("available.json", R"({"devices": {}})");
  auto got = ensureIOSSimulatorUDID("", "", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "no matching iOS simulator found; run `velk devices list --platform ios` to see available devices");
  EXPECT_EQ(calls(), (std::vector<std::string>{xcrun("simctl list devices available -j")}));
}

TEST_F(IOSStandIns, FindAvailableTakesTheFirstIPhoneOfAnIOSRuntime) {
  fixture("available.json", kAvailable);
  auto got = findAvailableSimulatorUDID(io);
  ASSERT_TRUE(got) << got.error().message;
  // Takes the first iPhone in listed order without any scoring, so the Pro on 17.5 is returned
  // although the 18.0 device would rank higher. The watch and the iPad before it are passed over.
  EXPECT_EQ(*got, "PRO-175");
  fixture("available.json", R"({"devices": {"iOS-17": [{"name": "iPad", "udid": "P", "isAvailable": true}]}})");
  got = findAvailableSimulatorUDID(io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "no iOS simulator found");
}

TEST_F(IOSStandIns, BootingABootedSimulatorOnlySelectsIt) {
  // The entry has no isAvailable and its runtime key does not mention iOS; the booted check goes
  // by the UDID alone.
  fixture("booted.json", R"({"devices": {"any-runtime": [{"name": "iPhone 15", "udid": "I15-180"}]}})");
  auto got = bootIOSSimulator("I15-180", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  std::string fakes = test::fakesDir();
  // No boot, open or bootstatus is run, but the Simulator's current device is still set, so a
  // running simulator also becomes the selected one.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         xcrun("simctl list devices booted -j"),
                         fakes + "/defaults\twrite com.apple.iphonesimulator CurrentDeviceUDID I15-180",
                     }));
  EXPECT_NE(err.find("iOS simulator already running\n"), std::string::npos) << err;
}

TEST_F(IOSStandIns, BootingBootsShowsWaitsAndSelects) {
  // The trailing blank makes this a different UDID: the comparison is exact, so I15-180 counts as
  // not booted and the full sequence runs.
  fixture("booted.json", R"({"devices": {"any-runtime": [{"name": "iPhone 15", "udid": "I15-180 "}]}})");
  fixture("fail.bootstatus", "still booting\n");  // ignored
  auto got = bootIOSSimulator("I15-180", io);
  std::string err = io.err();
  ASSERT_TRUE(got) << got.error().message;
  std::string fakes = test::fakesDir();
  // The app is opened between boot and bootstatus, so its window is requested before the wait
  // begins, and the device is selected last.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         xcrun("simctl list devices booted -j"),
                         xcrun("simctl boot I15-180"),
                         fakes + "/open\t-a Simulator",
                         xcrun("simctl bootstatus I15-180 -b"),
                         fakes + "/defaults\twrite com.apple.iphonesimulator CurrentDeviceUDID I15-180",
                     }));
  EXPECT_NE(err.find("Booting iOS simulator...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("iOS simulator is ready\n"), std::string::npos) << err;
}

TEST_F(IOSStandIns, AnOpenThatFailsEndsTheCommandWithItsStatus) {
  fixture("booted.json", R"({"devices": {}})");
  env.set("VELK_FAKE_OPEN_EXIT", "5");
  auto got = bootIOSSimulator("I15-180", io);
  ASSERT_FALSE(got);
  // A failed open becomes a silent exit carrying the tool's own status. Since open is the last
  // logged call, neither the wait nor the selection takes place.
  EXPECT_EQ(got.error().kind, base::ErrorKind::silent_exit);
  EXPECT_EQ(got.error().code, 5);
  EXPECT_EQ(calls().back(), test::fakesDir() + "/open\t-a Simulator");
}

TEST_F(IOSStandIns, AFailedBootIsReturnedAndNothingElseRuns) {
  fixture("fail.boot", "Unable to boot device\n");
  auto got = bootIOSSimulator("X", io);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "exit status 3: Unable to boot device\n");
  // The log stops at the boot, so a device that failed to start is neither opened nor selected.
  EXPECT_EQ(calls(), (std::vector<std::string>{xcrun("simctl list devices booted -j"), xcrun("simctl boot X")}));

  // A listing that fails counts as "not booted" and is not reported, so the caller goes on to try
  // a boot.
  fixture("fail.booted", "no listing\n");
  EXPECT_FALSE(isSimulatorBooted("X", io));
}

}  // namespace
}  // namespace velk::mobile
