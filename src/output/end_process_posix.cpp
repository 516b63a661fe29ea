/*
 * Ends the process through _Exit, so callers must flush stdio first.
 */
#include <cstdlib>

#include "output/end_process.h"

namespace velk::output {

[[noreturn]] void endProcess(int status) { std::_Exit(status); }

}  // namespace velk::output
