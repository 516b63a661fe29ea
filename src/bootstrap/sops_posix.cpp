// The Linux and macOS branch of the managed sops tool: the release file for
// the system and architecture, and libcrypto's SHA-256 as base/crypto uses it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>

#include "base/crypto.h"
#include "bootstrap/sops.h"
#include "bootstrap/sops_internal.h"
#include "platform/env.h"

namespace velk::bootstrap {

struct Sha256Stream::State {
  SHA256_CTX ctx;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { SHA256_Init(&state_->ctx); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) { SHA256_Update(&state_->ctx, data.data(), data.size()); }

std::string Sha256Stream::hexDigest() {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256_Final(digest.data(), &state_->ctx);
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string managedSopsName() { return "sops"; }

platform::DirRules hostDirRules() {
#ifdef __APPLE__
  return platform::DirRules::apple;
#else
  return platform::DirRules::xdg;
#endif
}

std::string installPlanDescription() {
  auto dir = ManagedDir();
  return planTextFor(hostOS(), hostArch(), dir ? *dir : "the velk tools directory", platform::getEnvOr("HOME"));
}

base::Result<void> InstallSops() {
  std::string file = sopsReleaseFileFor(hostOS(), hostArch());
  if (file.empty()) {
    return base::fail("sops {} has no release for {}/{}; install sops yourself and put it on PATH", kPinnedSopsVersion,
                      hostOS(), hostArch());
  }
  return installSopsRelease(file);
}

}  // namespace velk::bootstrap
