#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "executil/prompt.h"
#include "output/console.h"

namespace velk::ports {

// Ids of the local processes listening on a TCP port; empty means the port
// can be bound. A listening socket whose owner cannot be seen is still
// reported (with an id describing that), never as free.
base::Result<std::vector<std::string>> PortListeningPIDs(int port);
// One line about the process on standard error.
void describePID(const std::string& pid, const output::Console& io);
// Ends the process so that an immediate second lookup no longer sees it.
void killPID(const std::string& pid);

// Returns when the port is free or has been freed (after asking, when the
// terminal allows a question); every refusal ends the program with status 1.
base::Result<void> EnsurePortAvailable(int port, const executil::TerminalFacts& terminal, const output::Console& io);
// The same with this process's terminal.
base::Result<void> EnsurePortAvailable(int port, const output::Console& io);

}  // namespace velk::ports
