// The stored credentials file: whatever parses must survive being written
// and read back unchanged.
#include "fuzz_input.h"
#include "secrets/credentials.h"

// Parses the input, serializes the result and parses that again, comparing the two parsed values
// field by field. The texts are never compared, so the written form may differ from the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto creds = velk::secrets::parseCredentials(velk::fuzz::text(data, size));
  if (!creds) return 0;
  auto again = velk::secrets::parseCredentials(velk::secrets::serializeCredentials(*creds));
  // Aborts when the second parse fails, so the dereferences of again below always have a value.
  velk::fuzz::require(again.has_value(), "written credentials parse again");
  velk::fuzz::require(
      again->AccessToken == creds->AccessToken && again->OpenbaoToken == creds->OpenbaoToken &&
          again->RefreshToken == creds->RefreshToken && again->OpenbaoAddr == creds->OpenbaoAddr &&
          again->OrganizationID == creds->OrganizationID && again->OrganizationSlug == creds->OrganizationSlug &&
          again->OpenbaoNamespace == creds->OpenbaoNamespace && again->TokenExpiresAt == creds->TokenExpiresAt,
      "credentials keep their values through a write and a read");
  return 0;
}
