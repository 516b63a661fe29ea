// .halcyra/run-local.json as a repository ships it.
#include "config/run_local.h"
#include "fuzz_input.h"

// Parses the input as a run-local configuration; success needs nothing more, failure needs a
// non-empty message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = velk::config::parseRunLocal(velk::fuzz::text(data, size));
  if (!cfg) velk::fuzz::require(!cfg.error().message.empty(), "a failed load says why");
  return 0;
}
