/*
 * Copies the arguments after argv[0]; argc must be at least 1.
 */
#include "platform/startup.h"

namespace velk::platform {

std::vector<std::string> PrepareProcess(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace velk::platform
