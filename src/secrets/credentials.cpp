#include "secrets/credentials.h"

namespace velk::secrets {

base::Result<std::string> credentialsPath() { return base::fail("credentials are not available yet in this build"); }
base::Result<std::optional<StoredCredentials>> LoadCredentials() { return std::optional<StoredCredentials>{}; }
base::Result<void> SaveCredentials(const StoredCredentials&) {
  return base::fail("credentials are not available yet in this build");
}
base::Result<void> ClearCredentials() { return base::ok(); }
base::Result<StoredCredentials> RequireCredentials() {
  return base::fail(base::Error{"not logged in \u2014 run: velk secrets login", base::ErrorKind::not_logged_in});
}
void ApplyOpenbaoEnv(const StoredCredentials&) {}
base::Result<StoredCredentials> parseCredentials(std::string_view) {
  return base::fail("credentials are not available yet in this build");
}
std::string serializeCredentials(const StoredCredentials&) { return {}; }

}  // namespace velk::secrets
