#pragma once

#include <string>

// True where velk takes its macOS branches: on macOS, and in the Linux test
// build configured with VELK_AS_MACOS (never a release file), which runs those
// branches against stand-ins for Apple's tools. Code that needs an Apple
// system interface keeps testing __APPLE__ itself.
#if defined(__APPLE__) || defined(VELK_AS_MACOS)
#define VELK_MACOS_BRANCHES 1
#else
#define VELK_MACOS_BRANCHES 0
#endif

namespace velk::platform {

bool IsWindows();
bool IsMacOS();
// "win32", "darwin" or "linux".
std::string Name();

}  // namespace velk::platform
