#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"

namespace velk::base {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  for (std::size_t done = 0; ok && done < data.size();) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, ULONG_MAX));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, p + done, chunk, 0));
    done += chunk;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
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
    NTSTATUS status = ::BCryptGenRandom(nullptr, p + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return fail("read random bytes: BCryptGenRandom failed with status 0x{:08x}", static_cast<unsigned long>(status));
    }
    done += chunk;
  }
  return out;
}

}  // namespace velk::base
