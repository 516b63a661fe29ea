// Output of Apple's `xcrun simctl list -j`, `xctrace list devices` and
// `devicectl list devices`.
#include "devices/ios_list.h"
#include "fuzz_input.h"
#include "mobile/ios_simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = velk::fuzz::text(data, size);
  (void)velk::devices::parseSimctlDevices(in);
  (void)velk::devices::parseXctraceDevices(in);
  (void)velk::devices::parseDevicectlDevices(in);
  (void)velk::devices::simRuntimeVersion(in);
  (void)velk::mobile::DecodeIOSDeviceList(in);
  (void)velk::mobile::decodeIOSDeviceTypes(in);
  (void)velk::mobile::decodeIOSRuntimes(in);
  return 0;
}
