#include "sopstool/sops_detect.h"

#include "base/file.h"
#include "base/strings.h"

namespace velk::sopstool {

bool IsSopsEncryptedText(std::string_view content) {
  // Encrypted values, the metadata block at the start of a line, or a file
  // that is nothing but metadata.
  return content.find("ENC[") != std::string_view::npos || content.find("\nsops:") != std::string_view::npos ||
         base::trimSpace(content).starts_with("sops:");
}

base::Result<bool> IsSopsEncrypted(const std::string& path) {
  auto content = base::readFile(path);
  if (!content) return base::fail(content.error());
  return IsSopsEncryptedText(*content);
}

}  // namespace velk::sopstool
