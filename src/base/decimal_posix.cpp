// strtod_l with the "C" locale: strtod alone would read "0,5" under a German
// locale and stop at the '.' of "0.5".
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "base/decimal.h"

namespace velk::base {

namespace {

locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// strtod also reads blanks, hex, "inf" and "nan"; none of them can be spelled
// with these characters.
bool decimalCharacters(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool parseDouble(std::string_view text, double& out) {
  if (text.empty() || text.front() == '+' || !decimalCharacters(text)) return false;
  locale_t loc = cLocale();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  std::string copy(text);  // strtod needs the terminating NUL
  char* end = nullptr;
  errno = 0;
  double d = strtod_l(copy.c_str(), &end, loc);
  if (end != copy.c_str() + copy.size()) return false;
  if (errno == ERANGE && (d == 0 || std::isinf(d))) return false;
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

}  // namespace velk::base
