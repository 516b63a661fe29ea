#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"

namespace velk::executil {

// Asks "<question> [y/N]: " on outFd and reads one line from inFd through a
// 4096-byte buffer; what the buffer read past the line is dropped. End of input
// counts as the answer read so far.
base::Result<bool> PromptYesNo(int outFd, int inFd, const std::string& question);

// Whether a yes/no question may be asked: only when the answer comes from a
// terminal and the question is shown on one. The null device, a pipe or a file
// on standard input (git hooks, CI jobs) would answer "no" by itself, and a
// question written into a log is seen by nobody; callers then say what is
// missing and how to fix it instead.
bool CanPrompt(int inFd, int outFd);

}  // namespace velk::executil
