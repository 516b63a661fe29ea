#pragma once

#include <string>
#include <vector>

namespace velk::platform {

// Prepares the process before anything else runs and returns the
// command-line arguments (without the program name) as UTF-8. On Windows
// this also refuses a start from the desktop shell, puts standard output and
// standard error in binary mode, and reads the arguments as UTF-16.
std::vector<std::string> PrepareProcess(int argc, char** argv);

}  // namespace velk::platform
