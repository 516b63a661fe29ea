#include "mobile/prepare.h"

#include "mobile/ios_simulator.h"
#include "mobile/android_emulator.h"
#include "mobile/targets.h"

namespace velk::mobile {
namespace {

base::Result<std::string> prepareIOSSimulator(const std::string& key) {
  base::Result<std::string> udid;
  if (size_t bar = key.find('|'); bar != std::string::npos) {
    udid = ensureIOSSimulatorUDID(key.substr(0, bar), key.substr(bar + 1));
  } else if (key.empty() || key == "ios") {
    udid = findAvailableSimulatorUDID();
  } else {
    udid = key;
  }
  if (!udid) return udid;
  if (auto booted = bootIOSSimulator(*udid); !booted) return std::unexpected(booted.error());
  return udid;
}

}  // namespace

std::string firstAndroidDevice(const std::string& root) {
  auto serials = usableADBSerials(listADBDevices(root));
  if (serials.empty()) return "android";
  return resolveAndroidDeviceName(serials.front());
}

std::string androidLookup(const std::string& root, const std::string& key) {
  if (!key.empty() && key != "android" && !isAndroidDevicePreset(key)) return resolveAndroidDeviceName(key);
  return firstAndroidDevice(root);
}

base::Result<std::string> PrepareDevice(const std::string& root, const std::string& target, const std::string& key) {
  std::string t = NormalizeTarget(target);
  if (t == "ios-device") {
    if (key.empty() || key == "ios")
      return base::fail("device id is required for ios-device (e.g. velk run-local ios-device <UDID>)");
    return key;
  }
  if (t == "ios-simulator") return prepareIOSSimulator(key);
  if (t == "android-emulator") {
    if (isAndroidDevicePreset(key)) return std::string();
    if (key.empty() || key == "android") {
      if (auto ready = ensureAndroidEmulator("", ""); !ready) return std::unexpected(ready.error());
    }
    return androidLookup(root, key);
  }
  if (t == "android-device") return androidLookup(root, key);
  return key;
}

base::Result<std::string> PrepareAndroidEmulator(const std::string& root, const std::string& osWish,
                                                 const std::string& modelWish, const std::string& deviceKey) {
  std::string os = osWish;
  std::string model = modelWish;
  std::string key = deviceKey;
  if (AndroidPreset preset = parseAndroidPreset(key); preset.ok) {
    if (os.empty()) os = preset.os;
    if (model.empty()) model = preset.model;
    key.clear();
  }
  if (auto ready = ensureAndroidEmulator(os, model); !ready) return std::unexpected(ready.error());
  if (!key.empty() && key != "android") return resolveAndroidDeviceName(key);
  if (!os.empty() || !model.empty()) {
    std::string avd = androidAVDName(os, model);
    std::string serial = findAndroidEmulatorSerialForAVD(root, avd);
    return serial.empty() ? avd : serial;
  }
  return firstAndroidDevice(root);
}

}  // namespace velk::mobile
