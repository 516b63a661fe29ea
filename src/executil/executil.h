#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "output/console.h"

namespace velk::executil {

enum class Stdin { inherit, null, text };
enum class Stream { inherit, capture, tee, discard };

// How one child is started. The default inherits everything, like a child
// that owns the terminal.
struct Options {
  std::string dir;                    // empty: the current directory
  std::vector<std::string> extraEnv;  // KEY=value, appended to the environment
  // Names of this program's variables the child does not get (a token it has
  // no use for); extraEnv still applies.
  std::vector<std::string> unsetEnv;
  Stdin in = Stdin::inherit;
  std::string stdinText;  // for Stdin::text
  Stream out = Stream::inherit;
  Stream err = Stream::inherit;
  // Where a Stream::tee stream is copied as it arrives: the child's standard
  // output to tee->out, its standard error to tee->err. Without one, a tee
  // stream is only captured.
  const output::Console* tee = nullptr;
  // Bounds for tools that may hang or flood us; zero means none. A child that
  // runs longer than timeout, or writes more than maxCapture bytes to a
  // captured stream, is killed.
  std::chrono::milliseconds timeout{0};
  size_t maxCapture = 0;
};

struct Outcome {
  std::string out;  // captured standard output (Stream::capture or tee)
  std::string err;  // captured standard error
  int status = 0;   // exit status; 128+N when ended by signal N (POSIX)
  bool signaled = false;
  bool timedOut = false;    // killed for running past Options::timeout
  bool overflowed = false;  // killed for writing more than Options::maxCapture
};

// Runs a child to completion. Both captured streams are drained together, so
// a child writing much to both never blocks. The call ends when the child
// does: what it wrote until then is kept, and a process it left behind still
// holding the pipes is no reason to wait. Fails only when the child cannot be
// started ("start" failures carry ErrorKind::not_found when the program does
// not exist).
//
// A child with the inherited standard input works in the foreground for us
// (a development server, an installer, the editor): interrupt, quit,
// terminate and hangup sent to this program alone are passed on to the
// child's whole process tree (a terminal's own signals reach it already),
// and once the child has ended every process it left behind is ended too
// (terminate, then kill after a grace period). This program then ends by
// the signal that came, so nothing keeps running without us. Only our own
// descendants are ever signalled. Under a SignalHold the child is asked to
// end (terminate) instead and the hold decides. A signal this program
// ignores (nohup) stays ignored.
base::Result<Outcome> Run(const std::string& program, const std::vector<std::string>& args, const Options& opts);

// Where the output of a started child goes: the null device, or this
// program's own standard output and error (so the user reads why it failed).
enum class StartOutput { null, terminal };

// Starts a child that is not waited for (browser, emulator, Docker Desktop):
// it outlives this program, in a session (process group on Windows) of its own
// so the terminal's interrupt does not reach it. Its standard input is the
// null device and its output goes where `output` says, whatever opts says;
// only dir and extraEnv apply. Returns its process id.
base::Result<long> Start(const std::string& program, const std::vector<std::string>& args, const Options& opts,
                         StartOutput output = StartOutput::null);

// Hands the terminal to the child. Interrupt and terminate signals received
// while it runs kill the child and the wait result is returned. A child that
// exits non-zero has spoken for itself: the command ends silently with the
// child's status (a silent_exit error).
base::Result<void> RunInteractive(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& dir, const std::vector<std::string>& env);

// Captures standard output; stdin is the null device. A non-zero exit gives
// "exit status N: <stderr>" (ErrorKind::exit_status, code N).
base::Result<std::string> RunCapture(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& dir);

// True when the stream is a character device (a terminal or console).
bool IsInteractiveTerminal(std::FILE* file);

// Absolute path of a program found on PATH (PATHEXT applies on Windows), or
// nullopt.
std::optional<std::string> LookPath(const std::string& program);

}  // namespace velk::executil
