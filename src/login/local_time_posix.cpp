/*
 * Reads the offset from localtime_r's tm_gmtoff; a failed conversion gives 0.
 */
#include <ctime>

#include "login/local_time.h"

namespace velk::login {

long localUtcOffsetSeconds(std::time_t t) {
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace velk::login
