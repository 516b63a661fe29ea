/*
 * Turns raw bytes into lower-case hex, high nibble first, so the byte 0x0a becomes "0a".
 */
#include "base/crypto.h"

namespace velk::base {

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace velk::base
