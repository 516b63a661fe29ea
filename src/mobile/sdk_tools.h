#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "output/console.h"

namespace velk::mobile {

// How long adb, the emulator program and xcrun may take to answer a question,
// and how much of an answer is read: a hung adb, or a device that stopped
// answering, costs this much and never the whole command. Starting the adb
// server on the first call takes a few seconds.
inline constexpr std::chrono::seconds kToolAnswerTime{15};
inline constexpr size_t kToolAnswerBytes = size_t{4} << 20;

// Captures a tool's answer as RunCapture does, within the limits above (or
// `within`). A tool that does not answer in time is named in a warning, once
// per command line, since what it would have shown is then missing.
base::Result<std::string> AskTool(const std::string& dir, const std::string& program,
                                  const std::vector<std::string>& args, const output::Console& io,
                                  std::chrono::seconds within = kToolAnswerTime);

}  // namespace velk::mobile
