#include <io.h>
#include <windows.h>

#include <cerrno>

#include "output/console.h"
#include "ports/ports.h"
#include "ports/ports_internal.h"

namespace velk::ports {

// This build does not look processes up: every valid port counts as free.
base::Result<std::vector<std::string>> lookupListeningPIDs(int) { return std::vector<std::string>{}; }

bool readStdinByte(char& c) {
  for (;;) {
    int n = ::_read(0, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void describePID(const std::string& pid, const output::Console& io) { io.err("PID " + pid + "\n"); }

void killPID(const std::string&) {}

}  // namespace velk::ports
