#include <windows.h>

#include <cstdlib>

#include "output/end_process.h"

namespace velk::output {

// TerminateProcess notifies no DLL, as _exit on POSIX runs no library code;
// it does not return for the calling process.
[[noreturn]] void endProcess(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace velk::output
