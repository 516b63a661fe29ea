#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::base {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string hexEncode(std::string_view bytes);
// Bytes from the operating system's secure random source.
Result<std::string> randomBytes(std::size_t n);

// SHA-256 over data that arrives in pieces (a download), so a file is
// verified while it is written rather than read back.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view data);
  // Lower-case hex; the stream is finished afterwards.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velk::base
