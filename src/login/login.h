#pragma once

#include <string>

#include "base/error.h"
#include "output/console.h"
#include "secrets/credentials.h"
#include "secrets/workspace.h"

namespace velk::login {

// The whole browser login (OIDC authorization code with PKCE, loopback
// callback, organization lookup, OpenBao editor token); saves and returns
// the new credentials. Nothing is stored unless every step succeeds.
base::Result<secrets::StoredCredentials> LoginInteractive(const secrets::WorkspaceContext& ws,
                                                          const output::Console& io);

// A fresh OpenBao token from the broker with the stored access token; only
// the three OpenBao fields change, and the record is saved. A 401 from the
// broker fails with "session expired \u2014 run: velk secrets login".
base::Result<void> RefreshOpenbaoSession(secrets::StoredCredentials& creds);

// What every secrets operation that runs sops does first:
// secrets::RequireCredentials, then RefreshOpenbaoSession. The refreshed record is the session the sops
// operations are handed; nothing is exported.
base::Result<secrets::StoredCredentials> PrepareOpenbaoSession();

}  // namespace velk::login
