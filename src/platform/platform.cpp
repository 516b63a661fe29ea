#include "platform/platform.h"

namespace velk::platform {

#ifdef VELK_AS_MACOS
// scripts/check-release-file refuses a file that carries this text, so the
// test build that takes the macOS branches on Linux is never released.
[[gnu::used, gnu::retain]] extern const char kMacOSWayMark[] = "velk-test-build-VELK_AS_MACOS";
#endif

bool IsWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

bool IsMacOS() {
#if VELK_MACOS_BRANCHES
  return true;
#else
  return false;
#endif
}

std::string Name() {
#if defined(_WIN32)
  return "win32";
#elif VELK_MACOS_BRANCHES
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace velk::platform
