#pragma once

// The operating-system layer of the self-update: the version run, the running
// program's path, thread priority and local time. One implementation per system.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::cliupdate::detail {

// Runs program with the single argument --version, standard input and error
// on the null device, and returns its standard output (at most maxOut
// bytes). A program that cannot be started, exits non-zero, is ended by a
// signal or does not finish within the timeout is an error.
base::Result<std::string> runVersion(const std::string& program, std::chrono::milliseconds timeout, std::size_t maxOut);

// "20s", or "500ms" for less than whole seconds.
std::string durationText(std::chrono::milliseconds d);

// The running program's own file, as the system reports it.
base::Result<std::string> executablePath();

// Gives the calling thread the lowest scheduling priority, so a background
// task never takes the processor from the command it runs beside.
void lowerThreadPriority();

// The broken-down local time of t.
std::tm localTime(std::time_t t);

}  // namespace velk::cliupdate::detail
