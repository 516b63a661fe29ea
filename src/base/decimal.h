#pragma once

#include <string_view>

namespace velk::base {

// The whole text read as a finite decimal number ("-12", "0.5", ".5", "5.",
// "1e-3"), whatever the process locale. No leading '+', blanks, hex digits,
// "inf" or "nan"; a value beyond double's range (or one that underflows to
// zero) is refused. The same answer as std::from_chars, which not every C++
// library has for floating point.
bool parseDouble(std::string_view text, double& out);

}  // namespace velk::base
