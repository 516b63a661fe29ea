#pragma once

#include <string>
#include <string_view>

#include "output/console.h"

namespace velk::test {

// The console's own line prefixes as strings, so that an expected line reads
// kWarn + "text\n" (a string_view does not add up with a string) and a test
// never holds a copy of the bytes that could drift from the code's.
inline const std::string kInfo(output::kInfoPrefix);
inline const std::string kOK(output::kOKPrefix);
inline const std::string kWarn(output::kWarnPrefix);
inline const std::string kDie(output::kDiePrefix);

// One whole console line, as Console::line writes it.
inline std::string line(std::string_view prefix, std::string_view text) {
  return std::string(prefix).append(text).append("\n");
}

}  // namespace velk::test
