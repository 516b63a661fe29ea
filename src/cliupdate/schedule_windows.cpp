#include <windows.h>

#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "cliupdate/internal.h"

namespace velk::cliupdate::detail {

// Windows directories have no mode bits to set.
base::Result<void> makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(base::fsPath(dir), ec);
  if (ec) return base::fail("mkdir {}: {}", dir, ec.message());
  return base::ok();
}

void lowerThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_s(&out, &t);
  return out;
}

}  // namespace velk::cliupdate::detail
