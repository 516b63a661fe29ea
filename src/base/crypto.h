#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::base {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string hexEncode(std::string_view bytes);
// Bytes from the operating system's secure random source.
Result<std::string> randomBytes(std::size_t n);

}  // namespace velk::base
