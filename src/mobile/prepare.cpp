/*
 * Readies a device for a run and answers with its id. PrepareDevice normalises the target and
 * picks the road: simulators are found or created and then booted, emulators are started before
 * the device listing is asked, and other targets need only a lookup or give the key back.
 * PrepareAndroidEmulator takes separate os and model wishes and fills their gaps from a preset
 * key. A failing step ends the call with its error.
 */
#include "mobile/prepare.h"

#include "mobile/android_emulator.h"
#include "mobile/ios_simulator.h"
#include "mobile/targets.h"

namespace velk::mobile {
namespace {

// The first bar decides: "18|iPhone 16" asks for os "18" and model "iPhone 16". Any other key
// except "" and "ios" is taken as a UDID unchanged.
base::Result<std::string> prepareIOSSimulator(const std::string& key, const output::Console& io) {
  base::Result<std::string> udid;
  if (size_t bar = key.find('|'); bar != std::string::npos) {
    udid = ensureIOSSimulatorUDID(key.substr(0, bar), key.substr(bar + 1), io);
  } else if (key.empty() || key == "ios") {
    udid = findAvailableSimulatorUDID(io);
  } else {
    udid = key;
  }
  if (!udid) return udid;
  if (auto booted = bootIOSSimulator(*udid, io); !booted) return std::unexpected(booted.error());
  return udid;
}

}  // namespace

std::string firstAndroidDevice(const std::string& root, const output::Console& io) {
  auto serials = UsableADBSerials(listADBDevices(root, io));
  if (serials.empty()) return "android";
  return resolveAndroidDeviceName(serials.front(), io);
}

std::string androidLookup(const std::string& root, const std::string& key, const output::Console& io) {
  if (!key.empty() && key != "android" && !isAndroidDevicePreset(key)) return resolveAndroidDeviceName(key, io);
  return firstAndroidDevice(root, io);
}

base::Result<std::string> PrepareDevice(const std::string& root, const std::string& target, const std::string& key,
                                        const output::Console& io) {
  std::string t = NormalizeTarget(target);
  if (t == "ios-device") {
    if (key.empty() || key == "ios")
      return base::fail("device id is required for ios-device (e.g. velk run-local ios-device <UDID>)");
    return key;
  }
  if (t == "ios-simulator") return prepareIOSSimulator(key, io);
  if (t == "android-emulator") {
    // An empty id is a success here; this path neither starts nor looks up anything.
    if (isAndroidDevicePreset(key)) return std::string();
    if (key.empty() || key == "android") {
      if (auto ready = ensureAndroidEmulator("", "", io); !ready) return std::unexpected(ready.error());
    }
    return androidLookup(root, key, io);
  }
  if (t == "android-device") return androidLookup(root, key, io);
  return key;
}

base::Result<std::string> PrepareAndroidEmulator(const std::string& root, const std::string& osWish,
                                                 const std::string& modelWish, const std::string& deviceKey,
                                                 const output::Console& io) {
  std::string os = osWish;
  std::string model = modelWish;
  std::string key = deviceKey;
  // Explicit wishes win over the preset's values. Clearing the key keeps the preset from being
  // resolved as a device name further down.
  if (AndroidPreset preset = parseAndroidPreset(key); preset.ok) {
    if (os.empty()) os = preset.os;
    if (model.empty()) model = preset.model;
    key.clear();
  }
  if (auto ready = ensureAndroidEmulator(os, model, io); !ready) return std::unexpected(ready.error());
  if (!key.empty() && key != "android") return resolveAndroidDeviceName(key, io);
  if (!os.empty() || !model.empty()) {
    std::string avd = androidAVDName(os, model);
    std::string serial = findAndroidEmulatorSerialForAVD(root, avd, io);
    // Without a serial for it, the AVD name itself is the id.
    return serial.empty() ? avd : serial;
  }
  return firstAndroidDevice(root, io);
}

}  // namespace velk::mobile
