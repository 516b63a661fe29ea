/*
 * Lowers the calling thread's priority and converts times to local time on Windows.
 */
#include <windows.h>

#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {

void lowerThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_s(&out, &t);
  return out;
}

}  // namespace velk::cliupdate::detail
