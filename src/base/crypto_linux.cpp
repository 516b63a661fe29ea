// The low-level SHA-256 of OpenSSL's libcrypto and the kernel's random source.
// libcrypto's EVP and RAND interfaces would pull in its whole provider
// machinery: several megabytes whose relocated tables every start of the
// program would pay for, shell completions and git hooks included.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "base/crypto.h"
#include "base/syserror.h"

namespace velk::base {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  std::array<std::uint8_t, 32> digest{};
  SHA256_Final(digest.data(), &ctx);
  return digest;
}

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t done = 0; done < n;) {
    ssize_t got = getrandom(out.data() + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(wrap(errnoError(errno), "read random bytes"));
    }
    done += static_cast<std::size_t>(got);
  }
  return out;
}

struct Sha256Stream::State {
  SHA256_CTX ctx;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { SHA256_Init(&state_->ctx); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) { SHA256_Update(&state_->ctx, data.data(), data.size()); }

std::string Sha256Stream::hexDigest() {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256_Final(digest.data(), &state_->ctx);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace velk::base
