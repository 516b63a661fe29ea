/*
 * Computes SHA-256 digests and draws random bytes through the Windows CNG functions. A digest
 * takes an algorithm provider, a hash created on it, the data in chunks and a finish step; the
 * one-shot function does this in one call, while the stream keeps both handles and a success flag
 * between calls. A failed hashing step stops further hashing and aborts the process once the
 * digest is due, whereas a failed random draw is returned as an error.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"

namespace velk::base {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash is created only if the provider opened, so a handle that is still null tells the
  // cleanup below what was never acquired.
  bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  for (std::size_t done = 0; ok && done < data.size();) {
    // ULONG is 32 bits on Windows even in a 64-bit build, so a larger input has to be split.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, ULONG_MAX));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, p + done, chunk, 0));
    done += chunk;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  // The hash goes before the provider it was created on.
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  if (alg != nullptr) ::BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) {
    // The system's own provider failing leaves no digest to return; a wrong
    // one must never be.
    std::fputs("velk: sha256 failed\n", stderr);
    std::abort();
  }
  return digest;
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  auto* p = reinterpret_cast<PUCHAR>(out.data());
  for (std::size_t done = 0; done < n;) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - done, ULONG_MAX));
    // With the system-preferred flag the algorithm handle must be null, so there is no provider to
    // open or close here.
    NTSTATUS status = ::BCryptGenRandom(nullptr, p + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return fail("read random bytes: BCryptGenRandom failed with status 0x{:08x}", static_cast<unsigned long>(status));
    }
    done += chunk;
  }
  return out;
}

struct Sha256Stream::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Once false it stays false: update then skips its data and hexDigest aborts.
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
  // Finishing uses the hash up; afterwards its handle is good only for being destroyed.
  state_->ok = state_->ok && BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest.data(), 32, 0));
  if (!state_->ok) {
    // A digest the system could not compute must never pass for a real one.
    std::fputs("velk: sha256 failed\n", stderr);
    std::abort();
  }
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace velk::base
