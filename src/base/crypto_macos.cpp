// SHA-256 from CommonCrypto and random bytes from arc4random_buf, both in the
// system library: the macOS file links nothing beyond what every Mac has.
#include <CommonCrypto/CommonDigest.h>
#include <stdlib.h>

#include <array>

#include "base/crypto.h"

namespace velk::base {

namespace {

// CC_SHA256_Update takes a 32-bit length; larger inputs go in slices.
void update(CC_SHA256_CTX& ctx, std::string_view data) {
  constexpr std::size_t kSlice = 1u << 30;
  while (!data.empty()) {
    std::size_t n = data.size() < kSlice ? data.size() : kSlice;
    CC_SHA256_Update(&ctx, data.data(), static_cast<CC_LONG>(n));
    data.remove_prefix(n);
  }
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  CC_SHA256_CTX ctx;
  CC_SHA256_Init(&ctx);
  update(ctx, data);
  std::array<std::uint8_t, 32> digest{};
  CC_SHA256_Final(digest.data(), &ctx);
  return digest;
}

// arc4random_buf draws from the kernel's generator and cannot fail.
Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  arc4random_buf(out.data(), n);
  return out;
}

struct Sha256Stream::State {
  CC_SHA256_CTX ctx;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { CC_SHA256_Init(&state_->ctx); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) { velk::base::update(state_->ctx, data); }

std::string Sha256Stream::hexDigest() {
  std::array<unsigned char, CC_SHA256_DIGEST_LENGTH> digest{};
  CC_SHA256_Final(digest.data(), &state_->ctx);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace velk::base
