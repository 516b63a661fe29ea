#pragma once

#include <string>

#include "base/error.h"
#include "executil/executil.h"

// How a child's end reads in a message, so every library that runs one
// through Run reports a failed child in the same words RunCapture does.
namespace velk::executil {

// "exit status N", or "signal: killed" for a child ended by a signal.
std::string ExitText(const Outcome& outcome);

// A non-zero exit as an error: ErrorKind::exit_status with the status as code.
base::Error ExitError(const Outcome& outcome);

// RunCapture's error for a non-zero exit: "exit status N: <stderr>".
base::Error CaptureError(const Outcome& outcome);

}  // namespace velk::executil
