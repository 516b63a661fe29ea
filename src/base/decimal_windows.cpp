// The Windows build's libstdc++ has floating-point std::from_chars, which never
// looks at the locale.
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/decimal.h"

namespace velk::base {

bool parseDouble(std::string_view text, double& out) {
  if (text.empty()) return false;
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return false;
  out = d;
  return true;
}

}  // namespace velk::base
