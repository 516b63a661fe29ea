#pragma once

// The operating-system layer of the self-update: the running program's path,
// thread priority and local time. One implementation per system.

#include <ctime>
#include <string>

#include "base/error.h"

namespace velk::cliupdate::detail {

// The running program's own file, as the system reports it.
base::Result<std::string> executablePath();

// Gives the calling thread the lowest scheduling priority, so a background
// task never takes the processor from the command it runs beside.
void lowerThreadPriority();

// The broken-down local time of t.
std::tm localTime(std::time_t t);

}  // namespace velk::cliupdate::detail
