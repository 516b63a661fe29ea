#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::sopstool {

// Whether a file holds SOPS-encrypted YAML. Plain files are never handed to
// sops for decryption. Fails only when the file cannot be read; the error is
// the read's, for the caller to name the file.
base::Result<bool> IsSopsEncrypted(const std::string& path);

// The same test on content already read.
bool IsSopsEncryptedText(std::string_view content);

}  // namespace velk::sopstool
