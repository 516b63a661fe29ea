#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"
#include "output/console.h"

namespace velk::executil {

// What a command may know of its terminal. Taken once from the process by
// ProcessTerminalFacts; a test states them.
struct TerminalFacts {
  bool stdinIsTerminal = false;
  bool stdoutIsTerminal = false;
  bool stderrIsTerminal = false;
  int width = 0;  // columns; 0 when unknown

  // A question is shown on standard error and answered on standard input.
  bool canPrompt() const { return stdinIsTerminal && stderrIsTerminal; }
};

// The facts of this process's standard streams (a terminal, and not merely a
// character device: the null device is one too).
TerminalFacts ProcessTerminalFacts();

// Shows "<question> [y/N]: " through io (its error stream, without a line
// end: the user's answer ends the line) and reads one line from inFd through
// a 4096-byte buffer; what the buffer read past the line is dropped. End of
// input counts as the answer read so far.
base::Result<bool> PromptYesNo(const output::Console& io, int inFd, const std::string& question);

// The same with the question written to outFd.
base::Result<bool> PromptYesNo(int outFd, int inFd, const std::string& question);

// Whether a yes/no question may be asked: only when the answer comes from a
// terminal and the question is shown on one. The null device, a pipe or a file
// on standard input (git hooks, CI jobs) would answer "no" by itself, and a
// question written into a log is seen by nobody; callers then say what is
// missing and how to fix it instead.
bool CanPrompt(int inFd, int outFd);

// Who answers a yes/no question: the user at the terminal, or a test's
// script.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // CanPrompt for standard input and standard error.
  virtual bool canPrompt() const = 0;
  // PromptYesNo on io, answered on standard input.
  virtual base::Result<bool> askYesNo(const std::string& question, const output::Console& io) const = 0;
};

const Prompter& ProcessPrompter();

}  // namespace velk::executil
