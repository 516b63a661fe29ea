#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support.h"

namespace velk::test {

// velk started on a pseudo-terminal of its own, as a developer starts it:
// standard input, output and error are the terminal, and velk leads the
// terminal's foreground process group, so Ctrl+C reaches it and every child
// it runs in the foreground.
class TerminalVelk {
 public:
  TerminalVelk(const std::vector<std::string>& args, const VelkEnv& opts);
  // Another copy of the program, such as one a self-update may replace.
  TerminalVelk(const std::string& program, const std::vector<std::string>& args, const VelkEnv& opts);
  ~TerminalVelk();
  TerminalVelk(const TerminalVelk&) = delete;
  TerminalVelk& operator=(const TerminalVelk&) = delete;

  // Reads until the output holds the text; false when velk ended or the time
  // ran out first.
  bool waitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return waitFor(text, 1, timeout);
  }
  // Reads until the text has appeared the given number of times.
  bool waitFor(const std::string& text, size_t times, std::chrono::seconds timeout = std::chrono::seconds(60));
  void type(const std::string& text);
  // Ctrl+C typed on the terminal.
  void interrupt();
  // Reads what arrives for the given time, so a chatty child never blocks on
  // a full terminal.
  void drain(std::chrono::milliseconds time);
  // Whether velk has ended (it is reaped then; wait() gives its status).
  bool ended();
  // Reads to the end and reaps velk: its exit status, or 128+N for signal N;
  // -1 when it did not end in time (it is then killed).
  int wait(std::chrono::seconds timeout = std::chrono::seconds(60));

  // Everything velk and its children wrote, with "\r\n" turned into "\n".
  std::string output() const;

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline);
  TempDir home_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string raw_;
};

// How a developer's interrupt reaches velk. With group, as its terminal
// sends it to the whole foreground group: Ctrl+C or Ctrl+\ typed there, or a
// hangup. Without, a signal from another program (a terminate, a quit) to
// velk alone.
struct Interrupt {
  std::string name;
  int signal;
  bool group;
};

// Delivers the interrupt to velk, whose process id is pid.
void deliver(const Interrupt& i, TerminalVelk& velk, pid_t pid);

}  // namespace velk::test
#endif
