// .sops.yaml and its hc_vault_transit_uri entries: the first line is the
// OpenBao address, the rest the file.
#include "base/strings.h"
#include "fuzz_input.h"
#include "secrets/sops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [addr, content] = velk::fuzz::splitFirstLine(velk::fuzz::text(data, size));
  for (const auto& line : velk::base::splitLines(content)) (void)velk::secrets::transitURINeedsPatch(line);
  (void)velk::secrets::patchSopsConfigContent(content, addr);
  return 0;
}
