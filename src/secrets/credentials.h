#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::secrets {

// The developer's stored login. Holds bearer tokens: never printed or logged.
struct StoredCredentials {
  std::string BackendURL;        // backendUrl (trailing "/" removed)
  std::string AccessToken;       // accessToken
  std::string RefreshToken;      // refreshToken, left out when empty
  std::string OrganizationID;    // organizationId
  std::string OrganizationSlug;  // organizationSlug
  std::string OpenbaoAddr;       // openbaoAddr, left out when empty
  std::string OpenbaoToken;      // openbaoToken, left out when empty
  std::string OpenbaoNamespace;  // openbaoNamespace, left out when empty
  std::string TokenExpiresAt;    // tokenExpiresAt (RFC 3339), left out when empty

  // Logged in: the file parsed and holds an OpenBao token.
  bool loggedIn() const { return !OpenbaoToken.empty(); }
};

// <user config dir>/velk/gitops-sops-credentials.json; creates the velk
// directory (0700) on every call.
base::Result<std::string> credentialsPath();

// None (and no error) when the file does not exist.
base::Result<std::optional<StoredCredentials>> LoadCredentials();
// The whole file, 0600, keys in the record's order, two-space indent, no
// trailing newline.
base::Result<void> SaveCredentials(const StoredCredentials& creds);
// Success also when there was no file.
base::Result<void> ClearCredentials();
// The record of a logged-in user; fails with "not logged in \u2014 run: velk
// secrets login" (kind not_logged_in).
base::Result<StoredCredentials> RequireCredentials();
// VAULT_ADDR, VAULT_TOKEN and VAULT_NAMESPACE as KEY=value entries (empty
// values included), for the environment of a sops run only: the session is
// never exported to the process, where every child would inherit the token.
std::vector<std::string> OpenbaoEnv(const StoredCredentials& creds);

// The file format on its own, for tests and the fuzzer.
base::Result<StoredCredentials> parseCredentials(std::string_view content);
std::string serializeCredentials(const StoredCredentials& creds);

}  // namespace velk::secrets
