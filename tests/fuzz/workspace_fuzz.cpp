// workspace.json, read both as the workspace manifest and as the secrets
// subsystem's view of it.
#include "fuzz_input.h"
#include "repo/repo.h"
#include "secrets/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = velk::fuzz::text(data, size);
  auto manifest = velk::repo::ParseWorkspaceManifest(in);
  if (!manifest) velk::fuzz::require(!manifest.error().message.empty(), "a failed load says why");
  auto ctx = velk::secrets::parseWorkspaceContext(in, "/work/local-configuration/.halcyra/workspace.json");
  if (!ctx) velk::fuzz::require(!ctx.error().message.empty(), "a failed load says why");
  return 0;
}
