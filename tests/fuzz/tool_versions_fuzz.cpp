// .tool-versions of a repository.
#include "fuzz_input.h"
#include "tools/tools.h"

// Discards the parsed result, so only a crash or similar fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)velk::tools::parseToolVersionsText(velk::fuzz::text(data, size));
  return 0;
}
