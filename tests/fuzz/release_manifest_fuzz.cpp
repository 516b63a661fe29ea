// The release manifest a release server answers with.
#include "cliupdate/manifest.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = velk::cliupdate::decodeManifest(velk::fuzz::text(data, size));
  if (!m) {
    velk::fuzz::require(!m.error().message.empty(), "a failed decode says why");
    return 0;
  }
  // Choosing the download of this platform must not trust the manifest
  // further than its own checks.
  (void)velk::cliupdate::DownloadURL(*m);
  return 0;
}
