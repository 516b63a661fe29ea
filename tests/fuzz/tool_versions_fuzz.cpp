// .tool-versions of a repository.
#include "bootstrap/tools.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)velk::bootstrap::parseToolVersionsText(velk::fuzz::text(data, size));
  return 0;
}
