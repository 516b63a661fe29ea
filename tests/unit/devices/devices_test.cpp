/*
 * Pins down the text and order of device listings, together with the parsing of adb and emulator
 * output behind them. Most tests hand Device values made by android() and ios() to one function
 * and compare the result byte for byte, so a change in padding, cutting or escaping fails here.
 * The helpers derive the model key with normKey, as the expected model columns rely on. The last
 * test runs ListForRunTarget against fake adb and emulator programs, driven by a fixture file and
 * environment variables that are put back afterwards.
 */
#include "devices/devices.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "mobile/android_sdk.h"
#include "platform/env.h"
#include "support/captured_console.h"
#include "support/support.h"

namespace velk::devices {
namespace {

Device android(std::string kind, std::string id, std::string name, std::string os = "") {
  // Computed before the return statement, because name is moved from there and would no longer
  // hold the text.
  std::string key = normKey(name);
  return Device{std::move(kind), "android", std::move(id), std::move(name), std::move(os), std::move(key)};
}

Device ios(std::string kind, std::string id, std::string name, std::string os = "") {
  std::string key = normKey(name);
  return Device{std::move(kind), "ios", std::move(id), std::move(name), std::move(os), std::move(key)};
}

// Reduces a list to its ids, so that a comparison covers both membership and order.
std::vector<std::string> ids(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const Device& d : devices) out.push_back(d.ID);
  return out;
}

TEST(FormatOSDisplay, Table) {
  struct Case {
    std::string platform, name, os, want;
  };
  // The platform decides first: an android device named Apple Watch is still Android. For the
  // others, a name with "watch" is tested before "ipad", so "iPad watch stand" gives watchOS, and
  // anything else is iOS, even with an empty platform. A version that already begins with the
  // system's name is not prefixed again, whatever its case. For watches that form also loses its
  // blanks: "Watch OS 9 beta" becomes "WatchOS9beta".
  for (const Case& c : std::vector<Case>{
           {"android", "Pixel 7", "", "Android"},
           {"android", "Pixel 7", "34", "Android 34"},
           {"android", "Pixel 7", "  34 \n", "Android 34"},
           {"android", "Pixel 7", "Android 14", "Android 14"},
           {"android", "Pixel 7", "ANDROID14", "ANDROID14"},
           {"android", "Apple Watch", "10", "Android 10"},
           {"ios", "Apple Watch Ultra", "", "watchOS"},
           {"ios", "Apple Watch Ultra", "watchOS 10.2", "watchOS10.2"},
           {"ios", "Apple Watch Ultra", "Watch OS 9 beta", "WatchOS9beta"},
           {"ios", "Apple Watch Ultra", "watchos10", "watchos10"},
           {"ios", "APPLE WATCH", "10.2", "watchOS 10.2"},
           {"ios", "Apple Watch", "iOS 17", "watchOS iOS 17"},
           {"ios", "iPad watch stand", "17", "watchOS 17"},
           {"ios", "iPad Pro (12.9-inch)", "", "iPadOS"},
           {"ios", "iPad Pro (12.9-inch)", "iPadOS 17.2", "iPadOS 17.2"},
           {"ios", "IPAD mini", "ipados17", "ipados17"},
           {"ios", "iPad Air", "17.2", "iPadOS 17.2"},
           {"ios", "iPhone 15", "", "iOS"},
           {"ios", "iPhone 15", "iOS 17.2", "iOS 17.2"},
           {"ios", "iPhone 15", "IOS17", "IOS17"},
           {"ios", "iPhone 15", " 17.2 ", "iOS 17.2"},
           {"", "Mystery", "1", "iOS 1"},
       }) {
    Device d{"device", c.platform, "id", c.name, c.os, ""};
    EXPECT_EQ(formatOSDisplay(d), c.want) << c.platform << " / " << c.name << " / " << c.os;
  }
}

TEST(NormKey, KeepsLowerCaseLettersAndDigitsOnly) {
  // Bytes outside ASCII letters and digits are dropped, not transliterated: the two bytes of é
  // vanish and "Café Phone" gives "cafphone". A name made of punctuation gives an empty key.
  std::map<std::string, std::string> cases = {
      {"Pixel 7 Pro", "pixel7pro"},
      {"SM-G991B", "smg991b"},
      {"Galaxy <S23> & Co", "galaxys23co"},
      {"sdk_gphone64_x86_64", "sdkgphone64x8664"},
      {"  --  ", ""},
      {"", ""},
      {"Caf\xC3\xA9 Phone", "cafphone"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normKey(in), want) << in;
}

// Lower ranks are listed first. A running emulator and an avd share rank 3, and a kind that does
// not fit its platform, such as an android simulator, falls to 4.
TEST(DeviceOrder, Ranks) {
  EXPECT_EQ(deviceOrder(ios("device", "a", "a")), 0);
  EXPECT_EQ(deviceOrder(android("device", "a", "a")), 1);
  EXPECT_EQ(deviceOrder(ios("simulator", "a", "a")), 2);
  EXPECT_EQ(deviceOrder(android("emulator", "a", "a")), 3);
  EXPECT_EQ(deviceOrder(android("avd", "a", "a")), 3);
  EXPECT_EQ(deviceOrder(android("simulator", "a", "a")), 4);
  EXPECT_EQ(deviceOrder(ios("avd", "a", "a")), 4);
}

TEST(SortDevices, RankThenLowerCasedNameAndStableForTies) {
  std::vector<Device> list = {
      android("avd", "avd-b", "b_avd"),    android("emulator", "emulator-5554", "A emulator"),
      android("device", "tie-1", "Pixel"), ios("simulator", "sim", "iPhone 15"),
      android("device", "tie-2", "pixel"), android("device", "zeta", "Zeta"),
      android("device", "alpha", "alpha"), ios("device", "phone", "X"),
      ios("watch", "other", "A"),
  };
  sortDevices(list);
  // The phone has rank 0, then come the Android devices by name. "Pixel" and "pixel" are equal
  // once lower-cased, so tie-1 stays ahead of tie-2 as in the input. "A emulator" precedes "b_avd"
  // because both have rank 3, and the unknown kind "watch" comes last although its name is "A".
  EXPECT_EQ(ids(list), (std::vector<std::string>{"phone", "alpha", "tie-1", "tie-2", "zeta", "sim", "emulator-5554",
                                                 "avd-b", "other"}));
}

TEST(DeviceSections, TitlesByPlatformAndMembers) {
  std::vector<Device> list = {
      android("avd", "Pixel_8", "Pixel_8"),
      android("device", "R58", "Galaxy"),
      android("emulator", "emulator-5554", "sdk_gphone64"),
      android("avd", "Alpha_Tab", "Alpha_Tab"),
      ios("simulator", "SIM-1", "iPhone 15"),
  };
  auto titles = [](const std::vector<deviceSection>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.title);
    return out;
  };
  auto all = buildDeviceSections(list, "all");
  EXPECT_EQ(titles(all), (std::vector<std::string>{
                             "Real iOS Devices:", "Real Android Devices:", "iOS Simulators:", "Android Emulators:"}));
  // No real iOS device is in the list, yet its section is kept, so the positions used below are
  // fixed for "all".
  EXPECT_TRUE(all[0].devices.empty());
  EXPECT_EQ(ids(all[1].devices), std::vector<std::string>{"R58"});
  EXPECT_EQ(ids(all[2].devices), std::vector<std::string>{"SIM-1"});
  // Avds and running emulators share one section sorted by lower-cased name. Pixel_8 came first in
  // the input but follows Alpha_Tab here, and emulator-5554 is placed by its name, sdk_gphone64,
  // not by its id.
  EXPECT_EQ(ids(all[3].devices), (std::vector<std::string>{"Alpha_Tab", "Pixel_8", "emulator-5554"}));
  // A platform filter leaves out the other platform's sections altogether instead of showing them
  // empty.
  EXPECT_EQ(titles(buildDeviceSections(list, "android")),
            (std::vector<std::string>{"Real Android Devices:", "Android Emulators:"}));
  EXPECT_EQ(titles(buildDeviceSections(list, "ios")),
            (std::vector<std::string>{"Real iOS Devices:", "iOS Simulators:"}));
}

TEST(DeviceFilters, PlatformAndKind) {
  std::vector<Device> list = {android("device", "a", "a"), ios("device", "b", "b"), android("avd", "c", "c")};
  EXPECT_EQ(ids(filterDevices(list, "all")), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids(filterDevices(list, "android")), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(filterDevices(list, "ios")), std::vector<std::string>{"b"});
  EXPECT_EQ(ids(filterDevicesByKind(list, "android", "device")), std::vector<std::string>{"a"});
}

TEST(GroupedDeviceList, EmptySectionsShowNoneWithBlankLinesBetween) {
  // The blank line stands between sections, not after the last one.
  EXPECT_EQ(formatGroupedDeviceList(buildDeviceSections({}, "all")),
            "Real iOS Devices:\n(none)\n\nReal Android Devices:\n(none)\n\n"
            "iOS Simulators:\n(none)\n\nAndroid Emulators:\n(none)\n");
}

TEST(GroupedDeviceList, ColumnsAndTruncation) {
  // The id column is 38 wide and the name column 28, so these lengths just fit and one character
  // more is cut. id39 keeps 35 characters plus three dots, 38 in all; name29 keeps 25 plus the
  // dots, 28 in all.
  const std::string id38(38, 'a');
  const std::string id39 = "0123456789abcdefghijklmnopqrstuvwxyzABC";
  ASSERT_EQ(id39.size(), 39u);
  const std::string name28(28, 'n');
  const std::string name29 = "Samsung Galaxy S23 Ultra 5GXY";
  ASSERT_EQ(name29.size(), 29u);
  std::vector<deviceSection> sections = {{"Real Android Devices:",
                                          {android("device", id38, name28, "34"), android("device", id39, name29, "33"),
                                           android("device", "S1", "Caf\xC3\xA9", "Android 14")}}};
  auto sp = [](size_t n) { return std::string(n, ' '); };
  std::string want = "Real Android Devices:\n";
  // "Android 34" has 10 characters in a column of 12, and with the separating blank that makes 3
  // spaces. The model key comes last and is neither padded nor cut.
  want += "  " + id38 + " " + name28 + " Android 34" + sp(3) + std::string(28, 'n') + "\n";
  want += "  0123456789abcdefghijklmnopqrstuvwxy... Samsung Galaxy S23 Ultra ... Android 33" + sp(3) +
          "samsunggalaxys23ultra5gxy\n";
  // Padding counts characters, so the two-byte é takes one column.
  want += "  S1" + sp(37) + "Caf\xC3\xA9" + sp(25) + "Android 14" + sp(3) + "caf\n";
  EXPECT_EQ(formatGroupedDeviceList(sections), want);
}

TEST(GroupedDeviceList, CutCountsBytesEvenInsideACharacter) {
  // 24 ASCII bytes, then a two-byte character across the 25-byte cut.
  std::string name = std::string(24, 'x') + "\xC3\xA9" + "yyyy";
  std::vector<deviceSection> sections = {{"T:", {android("device", "S", name)}}};
  std::string out = formatGroupedDeviceList(sections);
  EXPECT_NE(out.find(std::string(24, 'x') + "\xC3" + "..."), std::string::npos) << out;
}

TEST(FormatDeviceTable, EmptyListGivesEmptyText) { EXPECT_EQ(FormatDeviceTable({}), ""); }

// This table has its own widths: 40 for the id, 30 for the name and 14 for the system, each
// followed by a blank.
TEST(FormatDeviceTable, HeaderRowsAndCuts) {
  const std::string id39 = "0123456789abcdefghijklmnopqrstuvwxyzABC";
  // At 41 bytes the id is over the limit of 40, so 37 bytes and three dots remain; id39 fits and
  // is padded instead.
  const std::string id41 = id39 + "DE";
  std::vector<Device> list = {
      android("device", id39, "Pixel 7", "34"),
      android("avd", id41, "A name that is longer than thirty bytes", ""),
  };
  auto sp = [](size_t n) { return std::string(n, ' '); };
  std::string want = "ID" + sp(39) + "NAME" + sp(27) + "OS" + sp(13) + "MODEL\n";
  want += id39 + sp(2) + "Pixel 7" + sp(24) + "Android 34" + sp(5) + "pixel7\n";
  // The last row ends without a newline, unlike the grouped list.
  want += "0123456789abcdefghijklmnopqrstuvwxyzA... A name that is longer than ... Android" + sp(8) +
          "anamethatislongerthanthirtybytes";
  EXPECT_EQ(FormatDeviceTable(list), want);
}

TEST(FormatDeviceTable, EmptyModelKeyLeavesNoTrailingNewline) {
  // The name "--" gives an empty model key, so the row ends in the padding of the system column.
  // The one newline in the text is the one after the header.
  std::string table = FormatDeviceTable({android("avd", "x", "--")});
  EXPECT_EQ(table.back(), ' ');
  EXPECT_EQ(table.find("\n", table.find('\n') + 1), std::string::npos);
}

// An empty list is written as null and not as [], so whoever reads the output has to accept both
// null and an array.
TEST(DevicesJSON, EmptyIsNull) { EXPECT_EQ(devicesJSON({}), "null\n"); }

TEST(DevicesJSON, KeyOrderIndentAndHTMLSafeEscapes) {
  std::vector<Device> list = {android("device", "R5<8>", "Galaxy <S23> & Co", "34"),
                              android("avd", "Line\xE2\x80\xA8Sep", "Quote \"q\" \\", "")};
  EXPECT_EQ(devicesJSON(list),
            "[\n"
            "  {\n"
            "    \"kind\": \"device\",\n"
            "    \"platform\": \"android\",\n"
            "    \"id\": \"R5\\u003c8\\u003e\",\n"
            "    \"name\": \"Galaxy \\u003cS23\\u003e \\u0026 Co\",\n"
            "    \"osVersion\": \"34\",\n"
            "    \"modelKey\": \"galaxys23co\"\n"
            "  },\n"
            "  {\n"
            "    \"kind\": \"avd\",\n"
            "    \"platform\": \"android\",\n"
            "    \"id\": \"Line\\u2028Sep\",\n"
            "    \"name\": \"Quote \\\"q\\\" \\\\\",\n"
            "    \"osVersion\": \"\",\n"
            "    \"modelKey\": \"quoteq\"\n"
            "  }\n"
            "]\n");
}

TEST(DevicesJSON, InvalidUTF8DoesNotFail) {
  std::string out = devicesJSON({android("device", "S", "bad\xFF")});
  // The byte \xFF cannot occur in UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_NE(out.find("\"name\": \"bad\xEF\xBF\xBD\""), std::string::npos) << out;
}

TEST(AndroidSDKHome, SearchOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::set<std::string> existing;
    std::string want;
  };
  // ANDROID_HOME goes before ANDROID_SDK_ROOT, then Library/Android/sdk and Android/Sdk under
  // HOME. The variables are taken as they are: " /sdk " keeps its blanks and need not exist,
  // whereas the directories under HOME are used if they exist. With HOME unset the search path
  // becomes "/Android/Sdk".
  for (const Case& c : std::vector<Case>{
           {{{"ANDROID_HOME", " /sdk "}, {"ANDROID_SDK_ROOT", "/root"}}, {}, " /sdk "},
           {{{"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", "/root"}}, {}, "/root"},
           {{{"HOME", "/h"}}, {"/h/Library/Android/sdk", "/h/Android/Sdk"}, "/h/Library/Android/sdk"},
           {{{"HOME", "/h"}}, {"/h/Android/Sdk"}, "/h/Android/Sdk"},
           {{{"HOME", "/h"}, {"ANDROID_SDK_ROOT", "/root"}}, {"/h/Android/Sdk"}, "/root"},
           {{{"HOME", "/h"}}, {}, ""},
           {{}, {"/Android/Sdk"}, "/Android/Sdk"},
       }) {
    // Gives an empty string for a name that is not in the map, so unset and empty look the same to
    // the search.
    auto env = [&](const std::string& k) {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::string() : it->second;
    };
    auto exists = [&](const std::string& p) { return c.existing.contains(p); };
    EXPECT_EQ(mobile::AndroidSDKHome(mobile::SDKSearch::forDeviceList, env, exists), c.want);
  }
}

TEST(ParseADBDevices, OnlyLinesInDeviceState) {
  // The second word of a line must be exactly "device". That drops the daemon notice, the header,
  // "devices" and a line with a single word. Tabs and runs of blanks both separate words, and
  // details after the state are ignored.
  std::string out =
      "* daemon started successfully\n"
      "List of devices attached\n"
      "R58M12ABC\tdevice\n"
      "emulator-5554   device product:sdk_gphone64 model:sdk transport_id:1\r\n"
      "OFFLINE1\toffline\n"
      "UNAUTH\tunauthorized\n"
      "LONELY\n"
      "BADSTATE\tdevices\n"
      "  SPACED  \t device  \n"
      "\n";
  EXPECT_EQ(mobile::UsableADBSerials(out), (std::vector<std::string>{"R58M12ABC", "emulator-5554", "SPACED"}));
  EXPECT_TRUE(mobile::UsableADBSerials("").empty());
}

TEST(ParseAVDNames, WholeOutputTrimmedLinesKept) {
  // The output is trimmed as a whole before it is split, so Pixel_8 loses its leading blank and X
  // its trailing one, while "  Tab A" and "Space after " keep theirs. Empty lines are dropped.
  EXPECT_EQ(parseAVDNames("\n Pixel_8\n\n  Tab A\nSpace after \nX \n\n"),
            (std::vector<std::string>{"Pixel_8", "  Tab A", "Space after ", "X"}));
  EXPECT_TRUE(parseAVDNames(" \n\t\n").empty());
}

// A valid sequence counts as one, and each byte that is not part of one counts as one by itself.
// The cut sequence thus gives 2, the encoded surrogate 3 and the overlong form 2. Column padding
// depends on this count.
TEST(RuneCount, CountsLikeGo) {
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("abc"), 3u);
  EXPECT_EQ(runeCount("Caf\xC3\xA9"), 4u);
  EXPECT_EQ(runeCount("\xE2\x80\x93"), 1u);      // en dash
  EXPECT_EQ(runeCount("\xF0\x9F\x93\xB1"), 1u);  // mobile phone emoji
  EXPECT_EQ(runeCount("\xFF\xFE"), 2u);          // invalid bytes count one each
  EXPECT_EQ(runeCount("\xE2\x82"), 2u);          // cut sequence
  EXPECT_EQ(runeCount("\xED\xA0\x80"), 3u);      // surrogate half
  EXPECT_EQ(runeCount("\xC0\xAF"), 2u);          // overlong
}

TEST(ListForRunTarget, TargetsWithoutAListing) {
  test::CapturedConsole io;
  struct Case {
    std::string target, message;
  };
  // Case is ignored and a dash equals an underscore, so "IOS_DEVICE" is recognised. Blanks are not
  // trimmed, and a bare "ios" is no target. The message quotes the target as it was typed, not in
  // a normalised form.
  for (const Case& c : std::vector<Case>{
           {"ios-device", "iOS devices are only available on macOS"},
           {"IOS_DEVICE", "iOS devices are only available on macOS"},
           {"ios_simulator", "iOS simulators are only available on macOS"},
           {"IOS", "unknown device target \"IOS\""},
           {"web", "unknown device target \"web\""},
           {" android", "unknown device target \" android\""},
           {"", "unknown device target \"\""},
       }) {
    auto r = ListForRunTarget(c.target, io);
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error().message, c.message);
  }
}

#ifndef _WIN32
// Points the listing at the adb and emulator stand-ins for one test and puts
// the environment back afterwards.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    // Saves the value on the first call for a name and not later, so setting a variable twice
    // still restores what was there before the test.
    if (!saved_.contains(name)) saved_[name] = platform::GetEnv(name);
    platform::SetEnv(name, value);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        platform::SetEnv(name, *value);
      } else {
        platform::unsetEnv(name);
      }
    }
  }

 private:
  // nullopt marks a variable that did not exist, which is removed again rather than set to an
  // empty text.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ListForRunTarget, AndroidTargetsNarrowTheListing) {
  test::CapturedConsole io;
  test::TempDir dir;
  // Device lines hold serial, state, system version and model; avd lines hold a name. The offline
  // entry must not show up under any target.
  test::writeFile(dir.path + "/fixture",
                  "device|R58M12ABC|device|34|Galaxy S23\n"
                  "device|emulator-5554|device|35|sdk_gphone64\n"
                  "device|A0FFLINE|offline|30|Gone\n"
                  "avd|Pixel_8\n"
                  "avd|alpha_tab\n");
  // Declared after dir, so the environment is restored before the directory that HOME and the
  // fixture path point into is removed.
  ScopedEnv env;
  env.set("PATH", test::fakesDir() + ":" + platform::GetEnvOr("PATH"));
  env.set("VELK_FAKE_ANDROID_FIXTURE", dir.path + "/fixture");
  env.set("ANDROID_HOME", "");
  env.set("ANDROID_SDK_ROOT", "");
  // Keeps the search from finding an SDK in the real home directory of whoever runs the tests.
  env.set("HOME", dir.path);

  auto phones = ListForRunTarget("Android_Device", io);
  ASSERT_TRUE(phones.has_value()) << phones.error().message;
  // emulator-5554 is also in the "device" state, but it is listed as an emulator, so the phone is
  // the one result.
  ASSERT_EQ(phones->size(), 1u);
  const Device& phone = phones->front();
  EXPECT_EQ(phone.Kind, "device");
  EXPECT_EQ(phone.Platform, "android");
  EXPECT_EQ(phone.ID, "R58M12ABC");
  EXPECT_EQ(phone.Name, "Galaxy S23");
  EXPECT_EQ(phone.OSVersion, "34");
  EXPECT_EQ(phone.ModelKey, "galaxys23");

  // Plain "android" means the emulators and not all Android devices; the phone is missing from the
  // result.
  for (std::string target : {"android", "android-emulator", "ANDROID_EMULATOR"}) {
    auto emulators = ListForRunTarget(target, io);
    ASSERT_TRUE(emulators.has_value()) << emulators.error().message;
    // Avds and the running emulator are merged and sorted by lower-cased name: alpha_tab, pixel_8,
    // sdk_gphone64. In plain byte order the capital P would put Pixel_8 first.
    EXPECT_EQ(ids(*emulators), (std::vector<std::string>{"alpha_tab", "Pixel_8", "emulator-5554"})) << target;
  }
}
#endif

}  // namespace
}  // namespace velk::devices
