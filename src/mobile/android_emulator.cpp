/*
 * Finds, creates, starts and waits for Android emulators by running the SDK's command-line tools
 * and reading their text output. ensureAndroidEmulator drives the flow: it looks for something
 * already running, then resolves the emulator binary, gets an AVD name from ensureAndroidAVD,
 * starts that AVD and polls adb until it reports a finished boot. Nothing is kept between calls,
 * so each step asks the tools again. OS and model wishes are compared as digits and normalized
 * keys, and the AVD name built from them ties creation to later lookups.
 */
#include "mobile/android_emulator.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "mobile/sdk_tools.h"
#include "output/console.h"
#include "platform/env.h"

namespace velk::mobile {
namespace {

// With the default pause of one second this waits about two minutes, plus the time the adb calls
// take.
constexpr int kBootAttempts = 120;
constexpr std::string_view kDefaultAPI = "35";

using base::fields;

using base::trimmed;

using base::contains;

PathLookup searchPath() {
  return [](const std::string& name) { return executil::LookPath(name); };
}

// An os wish without digits counts as no wish for an API level: "" and "latest" both give 35,
// while "Android 34" gives 34.
std::string apiOrDefault(const std::string& os) {
  std::string digits = androidAPIDigits(os);
  return digits.empty() ? std::string(kDefaultAPI) : digits;
}

// A failed adb call reads as an empty string, so an emulator that does not answer yet merely looks
// unbooted and the waiting loop goes on.
std::string bootCompleted(const std::string& serial, const output::Console& io) {
  auto out = AskTool("", "adb", {"-s", serial, "shell", "getprop", "sys.boot_completed"}, io);
  return out ? trimmed(*out) : "";
}

}  // namespace

base::Result<std::string> androidCLITool(const std::string& name, const std::string& sdkHome,
                                         const PathLookup& lookPath, const PathExists& exists) {
  // A tool on the search path wins over the SDK folders and is returned by its bare name, not by
  // the path that was found.
  if (lookPath(name)) return name;
  // The order decides: the first existing file wins, so latest comes before current and the older
  // tools/bin comes last.
  for (const char* pattern : {"{}/cmdline-tools/latest/bin/{}", "{}/cmdline-tools/current/bin/{}", "{}/tools/bin/{}"}) {
    std::string candidate = fmt::format(fmt::runtime(pattern), sdkHome, name);
    if (exists(candidate)) return candidate;
  }
  return base::fail("{} not found in Android SDK", name);
}

base::Result<std::string> androidCLITool(const std::string& name) {
  return androidCLITool(name, AndroidSDKHome(SDKSearch::forEmulators), searchPath(), base::fileExists);
}

base::Result<std::string> resolveAndroidEmulatorBinary(const std::string& sdkHome, const PathLookup& lookPath,
                                                       const PathExists& exists) {
  if (lookPath("emulator")) return std::string("emulator");
  // An empty home would otherwise turn the candidate into /emulator/emulator at the root of the
  // file system.
  if (sdkHome.empty()) return base::fail("android SDK not found");
  std::string candidate = sdkHome + "/emulator/emulator";
  if (exists(candidate)) return candidate;
  return base::fail("emulator binary not found");
}

base::Result<std::string> resolveAndroidEmulatorBinary() {
  return resolveAndroidEmulatorBinary(AndroidSDKHome(SDKSearch::forEmulators), searchPath(), base::fileExists);
}

// Joins all digits of the text, not just the first number: "API 34" gives 34, but "14.0" gives
// 140.
std::string androidAPIDigits(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

// Reduces a text to a-z and 0-9, so that "Pixel 8 Pro" and "pixel_8_pro" both become pixel8pro and
// can be compared.
std::string androidNormKey(std::string_view s) {
  std::string out;
  for (char c : base::toLower(s)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// The same wish yields the same name, which lets matchAndroidAVD find an AVD made earlier by
// createAndroidAVD. For example, "34" and "Pixel 8" give platform_api_34_pixel8, and two empty
// wishes give platform_api_35_device.
std::string androidAVDName(const std::string& os, const std::string& model) {
  std::string key = androidNormKey(model);
  return "platform_api_" + apiOrDefault(os) + "_" + (key.empty() ? "device" : key);
}

// An os of "34" gives system-images;android-34;google_apis;x86_64. sdkmanager installs this
// package and avdmanager builds on it, so both must get the same string.
std::string androidSystemImage(const std::string& os) {
  return fmt::format("system-images;android-{};google_apis;{}", apiOrDefault(os), "x86_64");
}

// Only these exact keys have their own profile. "Pixel 8 Pro" becomes pixel8pro and gives
// pixel_8_pro; other models get the generic one.
std::string androidDeviceProfile(const std::string& model) {
  std::string key = androidNormKey(model);
  if (key == "pixel7") return "pixel_7";
  if (key == "pixel8") return "pixel_8";
  if (key == "pixel8pro") return "pixel_8_pro";
  return "pixel";
}

// An empty wish puts no condition on the name. "34" and "Pixel 8" fit Pixel_8_API_34, because its
// key pixel8api34 contains both 34 and pixel8. matchAndroidAVD applies the same containment test,
// so the two should change together.
bool androidAVDMatchesPreset(const std::string& name, const std::string& os, const std::string& model) {
  if (os.empty() && model.empty()) return true;
  if (name == androidAVDName(os, model)) return true;
  std::string key = androidNormKey(name);
  std::string api = androidAPIDigits(os);
  std::string modelKey = androidNormKey(model);
  return (api.empty() || contains(key, api)) && (modelKey.empty() || contains(key, modelKey));
}

bool isAndroidDevicePreset(const std::string& key) {
  return !key.empty() && key != "android" && !key.starts_with("emulator-") && contains(key, "|");
}

// Splits at the first bar and trims both halves: "34 | Pixel 8" gives os 34 and model Pixel 8.
// Either half may be empty, so ok is what tells a preset from other keys.
AndroidPreset parseAndroidPreset(const std::string& key) {
  if (!isAndroidDevicePreset(key)) return {};
  size_t bar = key.find('|');
  return {trimmed(std::string_view(key).substr(0, bar)), trimmed(std::string_view(key).substr(bar + 1)), true};
}

std::string listADBDevices(const std::string& dir, const output::Console& io) {
  auto out = AskTool(dir, "adb", {"devices"}, io);
  return out ? *out : "";
}

// No AVDs at all gives an empty vector, while a failed tool call gives an error; callers tell the
// two apart.
base::Result<std::vector<std::string>> listAndroidAVDs(const std::string& emulator, const output::Console& io) {
  auto out = AskTool("", emulator, {"-list-avds"}, io);
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> names;
  for (const std::string& line : base::split(base::trimSpace(*out), '\n')) {
    if (std::string name = trimmed(line); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// An error means the listing failed, and an empty string means that nothing fits. ensureAndroidAVD
// relies on the difference, since only the empty string may lead to creation.
base::Result<std::string> matchAndroidAVD(const std::string& os, const std::string& model, const std::string& emulator,
                                          const output::Console& io) {
  auto avds = listAndroidAVDs(emulator, io);
  if (!avds) return std::unexpected(avds.error());
  if (avds->empty()) return std::string();
  if (os.empty() && model.empty()) return avds->front();
  std::string exact = androidAVDName(os, model);
  // The exact name gets a full pass of its own first. In a single pass, an earlier AVD that merely
  // contains the keys would win over the one named for this wish.
  for (const std::string& avd : *avds) {
    if (avd == exact) return avd;
  }
  std::string api = androidAPIDigits(os);
  std::string modelKey = androidNormKey(model);
  for (const std::string& avd : *avds) {
    std::string key = androidNormKey(avd);
    if ((api.empty() || contains(key, api)) && (modelKey.empty() || contains(key, modelKey))) return avd;
  }
  return std::string();
}

std::string firstAndroidAVD(const std::string& emulator, const output::Console& io) {
  auto avds = listAndroidAVDs(emulator, io);
  if (!avds || avds->empty()) return "";
  return avds->front();
}

base::Result<std::string> ensureAndroidAVD(const std::string& os, const std::string& model, const std::string& emulator,
                                           const output::Console& io) {
  auto matched = matchAndroidAVD(os, model, emulator, io);
  if (!matched) return matched;
  if (!matched->empty()) return matched;
  // Without a wish an empty match means the listing had no AVDs. Nothing is created in that case,
  // and an empty name goes back for the caller to warn about.
  if (os.empty() && model.empty()) return firstAndroidAVD(emulator, io);
  io.info("No matching Android AVD found; creating one ({}{}{})...", os, !os.empty() && !model.empty() ? ", " : "",
          model);
  return createAndroidAVD(os, model, io);
}

base::Result<void> runAndroidToolWithInput(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& input) {
  executil::Options opts;
  opts.in = executil::Stdin::text;
  opts.stdinText = input;
  auto outcome = executil::Run(program, args, opts);
  if (!outcome) return std::unexpected(outcome.error());
  // An outcome only says that the tool ran, so a non-zero status or death by a signal is turned
  // into an error here.
  if (outcome->status != 0 || outcome->signaled) return std::unexpected(executil::ExitError(*outcome));
  return base::ok();
}

base::Result<std::string> createAndroidAVD(const std::string& os, const std::string& model, const output::Console& io) {
  // Both tools might be found on the search path without any SDK home, so the home is checked on
  // its own before anything is installed.
  if (AndroidSDKHome(SDKSearch::forEmulators).empty())
    return base::fail("ANDROID_HOME or ANDROID_SDK_ROOT is required to create Android emulators");
  auto avdmanager = androidCLITool("avdmanager");
  if (!avdmanager) return avdmanager;
  auto sdkmanager = androidCLITool("sdkmanager");
  if (!sdkmanager) return sdkmanager;

  std::string image = androidSystemImage(os);
  io.info("Installing Android system image {}...", image);
  // An image that is already installed, or a licence already accepted, makes
  // sdkmanager complain; avdmanager below tells whether the image is usable.
  (void)runAndroidToolWithInput(*sdkmanager, {image}, "y\n");

  std::string name = androidAVDName(os, model);
  std::string profile = androidDeviceProfile(model);
  io.info("Creating Android emulator {}...", name);
  // The "no" declines avdmanager's offer to define a custom hardware profile, a question that
  // would otherwise wait for an answer.
  auto create = [&](const std::string& p) {
    return runAndroidToolWithInput(*avdmanager, {"create", "avd", "-n", name, "-k", image, "-d", p}, "no\n");
  };
  // A failed creation is tried once more with the generic profile, unless that was the one that
  // failed. If the second try fails too, the first error is reported, as it concerns the profile
  // that was asked for.
  if (auto first = create(profile); !first) {
    if (profile == "pixel") return std::unexpected(first.error());
    io.warn("Device profile {} not found in Android SDK; falling back to generic pixel profile", base::quote(profile));
    if (!create("pixel")) return std::unexpected(first.error());
  }
  return name;
}

// Success only means that the process was started. Whether Android came up is for
// waitAndroidBootForAVD to find out.
base::Result<void> startAndroidEmulator(const std::string& emulator, const std::string& avd) {
  // Its output goes to the terminal: an emulator that cannot start says why
  // there, instead of the boot wait running out in silence.
  auto started = executil::Start(emulator, {"-avd", avd, "-netdelay", "none", "-netspeed", "full"}, {},
                                 executil::StartOutput::terminal);
  if (!started) return std::unexpected(started.error());
  return base::ok();
}

// Falls back to the serial itself for physical devices, failed calls and empty answers, so a
// non-empty serial never gives an empty name.
std::string resolveAndroidDeviceName(const std::string& serial, const output::Console& io) {
  if (!serial.starts_with("emulator-")) return serial;
  auto out = AskTool("", "adb", {"-s", serial, "emu", "avd", "name"}, io);
  if (!out) return serial;
  // The emulator console acknowledges with a line "OK" after the name; only
  // the first line is the name.
  std::string text = trimmed(*out);
  // Without a line break find returns npos, and substr then keeps the whole text.
  std::string name = trimmed(text.substr(0, text.find('\n')));
  return name.empty() ? serial : name;
}

// A serial does not reveal its AVD, so each running emulator is asked for its name. Emulators that
// adb lists in another state, such as offline, are not asked and count as not found.
std::string findAndroidEmulatorSerialForAVD(const std::string& dir, const std::string& avd, const output::Console& io) {
  for (const std::string& serial : UsableADBSerials(listADBDevices(dir, io))) {
    if (serial.starts_with("emulator-") && resolveAndroidDeviceName(serial, io) == avd) return serial;
  }
  return "";
}

std::string matchRunningAndroidEmulatorAVD(const std::string& os, const std::string& model, const output::Console& io) {
  for (const std::string& serial : UsableADBSerials(listADBDevices("", io))) {
    if (!serial.starts_with("emulator-")) continue;
    std::string name = resolveAndroidDeviceName(serial, io);
    if (androidAVDMatchesPreset(name, os, model)) return name;
  }
  return "";
}

void pauseOneSecond(const output::Console& io) { (void)AskTool("", "sleep", {"1"}, io); }

// The serial is looked up anew in each round, because a freshly started emulator appears in adb
// only after a while. Until then it is empty and the boot property is not asked for.
base::Result<void> waitAndroidBootForAVD(const std::string& avd, const output::Console& io, const Pause& pause) {
  for (int attempt = 0; attempt < kBootAttempts; ++attempt) {
    std::string serial = findAndroidEmulatorSerialForAVD("", avd, io);
    if (!serial.empty() && bootCompleted(serial, io) == "1") {
      io.info("Android emulator is ready");
      return base::ok();
    }
    if (pause) {
      pause();
    } else {
      pauseOneSecond(io);
    }
  }
  return base::fail("android emulator did not finish boot");
}

base::Result<void> ensureAndroidEmulator(const std::string& os, const std::string& model, const output::Console& io,
                                         const Pause& pause) {
  if (!executil::LookPath("adb")) return base::refuse(1, "adb not found \u2014 install Android SDK platform-tools.");
  // With a wish, only a running emulator that fits it will do. Without one, any attached device is
  // enough, physical ones included; the tab in the search text keeps the heading "List of devices
  // attached" from counting as a device.
  if (!os.empty() || !model.empty()) {
    if (std::string running = matchRunningAndroidEmulatorAVD(os, model, io); !running.empty()) {
      io.info("Android emulator {} already running", base::escapeControls(running));
      return base::ok();
    }
  } else if (contains(listADBDevices("", io), "\tdevice")) {
    io.info("Android device already available");
    return base::ok();
  }
  auto emulator = resolveAndroidEmulatorBinary();
  if (!emulator) {
    io.warn("No Android emulator running and emulator binary was not found.");
    return base::ok();
  }
  auto avd = ensureAndroidAVD(os, model, *emulator, io);
  if (!avd) return std::unexpected(avd.error());
  // An empty name is not a failure and ends in a warning, whereas a failed listing, creation or
  // start is returned as an error.
  if (avd->empty()) {
    io.warn("No Android emulator running and no AVD found.");
    return base::ok();
  }
  io.info("Starting Android emulator {}...", base::escapeControls(*avd));
  if (auto started = startAndroidEmulator(*emulator, *avd); !started) return started;
  // The wait is for this AVD by name, so another emulator that is already booted does not end it
  // early.
  return waitAndroidBootForAVD(*avd, io, pause);
}

}  // namespace velk::mobile
