#include <ctime>

#include "login/local_time.h"

namespace velk::login {

long localUtcOffsetSeconds(std::time_t t) {
  std::tm local{};
  std::tm utc{};
  if (::localtime_s(&local, &t) != 0 || ::gmtime_s(&utc, &t) != 0) return 0;
  // Both broken-down times read as UTC; their difference is the offset.
  return static_cast<long>(::_mkgmtime(&local) - ::_mkgmtime(&utc));
}

}  // namespace velk::login
