// settings.txt of nvm for Windows.
#include "base/strings.h"
#include "fuzz_input.h"
#include "tools/nvm_paths.h"

// Checks each parsed pair for a non-empty key and value and a lower-case key, then runs the whole
// input through sanitizeNvmPath, ignoring its result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = velk::fuzz::text(data, size);
  for (const auto& [key, value] : velk::tools::parseNvmSettings(in)) {
    velk::fuzz::require(!key.empty() && !value.empty(), "empty keys and values are dropped");
    velk::fuzz::require(key == velk::base::toLower(key), "keys are lower-cased");
  }
  (void)velk::tools::sanitizeNvmPath(in);
  return 0;
}
