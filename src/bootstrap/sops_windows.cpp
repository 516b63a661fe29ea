// The Windows branch of the managed sops tool: sops.exe under
// %LOCALAPPDATA%\velk\tools, and BCrypt's SHA-256.
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"
#include "bootstrap/sops.h"
#include "bootstrap/sops_internal.h"

namespace velk::bootstrap {
namespace {

base::Result<void> installSopsBinary() { return installSopsRelease(sopsReleaseFileFor("windows", "amd64")); }

}  // namespace

struct Sha256Stream::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  state_->ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
               BCRYPT_SUCCESS(::BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256Stream::~Sha256Stream() {
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
  if (state_->alg != nullptr) ::BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256Stream::update(std::string_view data) {
  auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  while (state_->ok && !data.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    state_->ok = BCRYPT_SUCCESS(::BCryptHashData(state_->hash, p, chunk, 0));
    p += chunk;
    data.remove_prefix(chunk);
  }
}

std::string Sha256Stream::hexDigest() {
  std::array<unsigned char, 32> digest{};
  state_->ok = state_->ok && BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest.data(), 32, 0));
  if (!state_->ok) {
    // A digest the system could not compute must never pass a verification.
    std::fputs("velk: sha256 failed\n", stderr);
    std::abort();
  }
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string managedSopsName() { return "sops.exe"; }

platform::DirRules hostDirRules() { return platform::DirRules::windows; }

std::string installPlanDescription() {
  return fmt::format("download sops {} for Windows into %LOCALAPPDATA%\\velk\\tools", kPinnedSopsVersion);
}

base::Result<void> InstallSops() { return installSopsBinary(); }

}  // namespace velk::bootstrap
