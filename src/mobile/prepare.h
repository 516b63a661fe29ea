#pragma once

#include <string>

#include "base/error.h"
#include "output/console.h"

// Turns a run target and a device key (UDID, serial, AVD name, model name or
// os|model preset) into the device id an app tool is given, making the device
// ready on the way: a simulator booted, an emulator running.
namespace velk::mobile {

// root is only the working directory of the Android device listing; it may be
// empty.
base::Result<std::string> PrepareDevice(const std::string& root, const std::string& target, const std::string& key,
                                        const output::Console& io);
base::Result<std::string> PrepareAndroidEmulator(const std::string& root, const std::string& os,
                                                 const std::string& model, const std::string& key,
                                                 const output::Console& io);

// The first usable device of `adb devices` in root, resolved to its AVD name
// for an emulator, or "android" when there is none.
std::string firstAndroidDevice(const std::string& root, const output::Console& io);
// The device of an Android target's key.
std::string androidLookup(const std::string& root, const std::string& key, const output::Console& io);

}  // namespace velk::mobile
