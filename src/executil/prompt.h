#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"

namespace velk::executil {

// Asks "<question> [y/N]: " on outFd and reads one line from inFd through a
// 4096-byte buffer; what the buffer read past the line is dropped. End of input
// counts as the answer read so far.
base::Result<bool> PromptYesNo(int outFd, int inFd, const std::string& question);

}  // namespace velk::executil
