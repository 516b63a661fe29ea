/*
 * Gates access to an OpenBao session: login and refresh both answer with a fixed error, so
 * PrepareOpenbaoSession ends either at the stored-login check or at the refresh.
 */
#include "secrets/login.h"

namespace velk::secrets {

base::Result<StoredCredentials> LoginInteractive(const WorkspaceContext&) {
  return base::fail("login is not available yet in this build");
}
base::Result<void> RefreshOpenbaoSession(StoredCredentials&) {
  return base::fail("login is not available yet in this build");
}
base::Result<StoredCredentials> PrepareOpenbaoSession() {
  auto creds = RequireCredentials();
  if (!creds) return creds;
  if (auto r = RefreshOpenbaoSession(*creds); !r) return base::fail(r.error());
  ApplyOpenbaoEnv(*creds);
  return creds;
}

}  // namespace velk::secrets
