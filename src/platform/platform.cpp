#include "platform/platform.h"

namespace velk::platform {

bool IsWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

bool IsMacOS() {
#ifdef __APPLE__
  return true;
#else
  return false;
#endif
}

std::string Name() {
#if defined(_WIN32)
  return "win32";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace velk::platform
