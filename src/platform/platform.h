#pragma once

#include <string>

namespace velk::platform {

bool IsWindows();
bool IsMacOS();
// "win32", "darwin" or "linux".
std::string Name();

}  // namespace velk::platform
