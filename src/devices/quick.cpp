#include "devices/quick.h"

#include <future>

#include "base/file.h"
#include "devices/ios_list.h"
#include "executil/executil.h"
#include "mobile/android_sdk.h"
#include "platform/platform.h"

namespace velk::devices {
namespace {

using Clock = std::chrono::steady_clock;

// A listing is small; a tool that floods us is cut off.
constexpr size_t kQuickAnswerBytes = size_t{1} << 20;

// The tool's standard output, or nothing when it cannot be started, fails
// or is still running at the deadline (then it is killed and reaped).
std::string ask(const std::string& program, const std::vector<std::string>& args, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return "";
  executil::Options o;
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::discard;
  o.timeout = left;
  o.maxCapture = kQuickAnswerBytes;
  auto r = executil::Run(program, args, o);
  if (!r || r->status != 0 || r->timedOut || r->overflowed) return "";
  return std::move(r->out);
}

struct SDKPrograms {
  std::string adb = "adb";
  std::string emulator = "emulator";
};

// The same programs the device list runs.
SDKPrograms sdkPrograms() {
  SDKPrograms p;
  std::string home = mobile::AndroidSDKHome(mobile::SDKSearch::forDeviceList);
  if (home.empty()) return p;
  if (base::fileExists(home + "/platform-tools/adb")) p.adb = home + "/platform-tools/adb";
  if (base::fileExists(home + "/emulator/emulator")) p.emulator = home + "/emulator/emulator";
  return p;
}

Device androidDevice(const std::string& kind, const std::string& id) {
  return Device{.Kind = kind, .Platform = "android", .ID = id, .Name = id, .OSVersion = "", .ModelKey = normKey(id)};
}

}  // namespace

std::vector<Device> devicesFromAnswers(const std::string& target, const ToolAnswers& answers) {
  std::vector<Device> out;
  if (target == "android-device" || target == "android-emulator") {
    bool emulators = target == "android-emulator";
    for (const std::string& serial : mobile::UsableADBSerials(answers.adbDevices))
      if (serial.starts_with("emulator-") == emulators)
        out.push_back(androidDevice(emulators ? "emulator" : "device", serial));
    if (emulators)
      for (const std::string& name : parseAVDNames(answers.avds)) out.push_back(androidDevice("avd", name));
  } else if (target == "ios-simulator") {
    out = parseSimctlDevices(answers.simulators);
  } else if (target == "ios-device") {
    for (Device& d : parseXctraceDevices(answers.xctrace))
      if (!d.OSVersion.empty()) out.push_back(std::move(d));  // the Mac itself has no version
  }
  return out;
}

std::vector<Device> QuickDevicesForTarget(const std::string& target, std::chrono::milliseconds budget) {
  Clock::time_point deadline = Clock::now() + budget;
  ToolAnswers answers;
  if (target == "android-device" || target == "android-emulator") {
    SDKPrograms p = sdkPrograms();
    // Both tools at once, so a hung adb does not take the emulator's time.
    std::future<std::string> avds;
    if (target == "android-emulator")
      avds = std::async(std::launch::async, [&] { return ask(p.emulator, {"-list-avds"}, deadline); });
    answers.adbDevices = ask(p.adb, {"devices"}, deadline);
    if (avds.valid()) answers.avds = avds.get();
  } else if (platform::IsMacOS() && target == "ios-simulator") {
    answers.simulators = ask("xcrun", {"simctl", "list", "devices", "available", "-j"}, deadline);
  } else if (platform::IsMacOS() && target == "ios-device") {
    answers.xctrace = ask("xcrun", {"xctrace", "list", "devices"}, deadline);
  }
  return devicesFromAnswers(target, answers);
}

}  // namespace velk::devices
