#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "output/console.h"
#include "secrets/credentials.h"

namespace velk::secrets {

// The only place that runs sops. Every operation is handed the OpenBao
// session (a prepared login), which goes to each sops run alone.

// The nearest directory from the file's own upward holding a .sops.yaml file.
base::Result<std::string> FindGitopsSopsRoot(const std::string& path);

// Each may offer to install a missing sops first; that offer and the
// download are told on io.

// Plain files succeed without running sops.
base::Result<void> ValidateSopsDecrypt(const std::string& path, const StoredCredentials& session,
                                       const output::Console& io);
bool IsMacMismatchError(const base::Error& err);
base::Result<void> RepairSopsFile(const std::string& path, const StoredCredentials& session, const output::Console& io);
base::Result<std::string> DecryptContent(const std::string& path, const StoredCredentials& session,
                                         const output::Console& io);
base::Result<void> EncryptInPlace(const std::string& path, const StoredCredentials& session, const output::Console& io);
base::Result<void> ViewDecrypted(const std::string& path, const StoredCredentials& session, const output::Console& io);

// `repaired` tells whether a broken MAC was repaired before editing; it is
// set on failure too.
base::Result<void> EditWithEditor(const std::string& path, const StoredCredentials& session, bool& repaired,
                                  const output::Console& io);

// Pure parts, reached by outside input (.sops.yaml content, addresses).
bool transitURINeedsPatch(std::string_view value);
std::string patchSopsConfigContent(std::string_view content, std::string_view openbaoAddr);

}  // namespace velk::secrets
