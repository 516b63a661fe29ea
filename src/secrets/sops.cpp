#include "secrets/sops.h"

namespace velk::secrets {
namespace {
base::Result<void> na() { return base::fail("sops operations are not available yet in this build"); }
}  // namespace

base::Result<std::string> FindGitopsSopsRoot(const std::string&) { return base::fail(na().error()); }
base::Result<void> ValidateSopsDecrypt(const std::string&) { return na(); }
bool IsMacMismatchError(const base::Error&) { return false; }
base::Result<void> RepairSopsFile(const std::string&) { return na(); }
base::Result<std::string> DecryptContent(const std::string&) { return base::fail(na().error()); }
base::Result<std::string> DecryptToTemp(const std::string&) { return base::fail(na().error()); }
base::Result<void> EncryptInPlace(const std::string&) { return na(); }
base::Result<void> ViewDecrypted(const std::string&) { return na(); }
base::Result<void> EditWithEditor(const std::string&, bool& repaired) {
  repaired = false;
  return na();
}
bool transitURINeedsPatch(std::string_view) { return false; }
std::string patchSopsConfigContent(std::string_view content, std::string_view) { return std::string(content); }

}  // namespace velk::secrets
