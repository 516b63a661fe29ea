// Output of `adb devices` and `emulator -list-avds`.
#include "devices/devices.h"
#include "fuzz_input.h"
#include "mobile/android_sdk.h"

// Feeds the same text to both parsers and checks that each serial or name is a literal piece of
// it; a serial must also be non-empty, while names carry no such check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = velk::fuzz::text(data, size);
  for (const auto& serial : velk::mobile::UsableADBSerials(in))
    velk::fuzz::require(!serial.empty() && in.find(serial) != std::string_view::npos, "serials come from the output");
  for (const auto& name : velk::devices::parseAVDNames(in))
    velk::fuzz::require(in.find(name) != std::string_view::npos, "AVD names come from the output");
  return 0;
}
