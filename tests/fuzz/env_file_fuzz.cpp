// KEY=VALUE env files loaded as EXPO_PUBLIC_ variables, line by line as the
// loader reads them.
#include <string>

#include "devenv/node.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = velk::fuzz::text(data, size);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    auto kv = velk::devenv::parseExpoEnvLine(line);
    // The key becomes an environment variable name.
    if (kv)
      velk::fuzz::require(
          !kv->first.empty() && kv->first.find('=') == std::string::npos && kv->first.starts_with("EXPO_PUBLIC_"),
          "an env key is an EXPO_PUBLIC_ name without '='");
  }
  return 0;
}
