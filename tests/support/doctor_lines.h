#pragma once

#include <string>

namespace velk::test {

// Doctor's check lines, found and missing, as its report spells them.
inline std::string doctorOK(const std::string& name) { return "  \xE2\x9C\x85 " + name + "\n"; }
inline std::string doctorMissing(const std::string& name) { return "  \xE2\x9D\x8C " + name + " (missing)\n"; }

}  // namespace velk::test
