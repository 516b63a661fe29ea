#pragma once

#include <string>

#include "base/error.h"

// The one owner of the signals that end a program: interrupt, quit,
// terminate and hangup on POSIX, the console's events on Windows. Nothing
// else in the program installs a handler for them; a task that must not be
// cut short, a file that must not outlive an interrupt and a child that
// works in the foreground all say so here, and one handler serves them all.
// A signal the program was started ignoring (nohup) stays ignored.
namespace velk::executil {

// Prepares the process before anything else runs: it can never write a core
// file nor be read by other processes of the same user (it holds tokens and
// decrypted text). The programs it starts are not affected.
void PrepareProcessSignals();

// Holds interrupt, quit, terminate and hangup while a task that must not be
// cut short runs (decrypted secrets outside the repository). The first
// signal is recorded, the child the task runs (the editor, sops) is asked
// to end, and the task notices the signal through InterruptPending. endIfInterrupted, called once the task
// has cleaned up, ends the program by that signal, so whoever started it
// sees why (on Windows the task's error travels up as usual). Holds nest;
// only the outermost one acts. Main thread only.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  // A failed task's message is printed first, as nobody else will print it.
  // Should the signal not end the program, the command ends silently with
  // the status a shell gives a signal's end.
  base::Result<void> endIfInterrupted(const base::Result<void>& result);
};
bool InterruptPending();

// While it lives, a signal that ends the program first removes the file at
// path (a partial download), then the program ends as it would have. Under
// a SignalHold the signal is held instead and the file stays.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

// The directories to remove when the program is ended without a chance to
// clean up while a hold is active: the console closing on Windows. On POSIX
// held signals never end the program mid-task, so there is nothing to do.
void WatchPrivateDir(const std::string& dir);
void UnwatchPrivateDir(const std::string& dir);

}  // namespace velk::executil
