#pragma once

// How the runners of this library meet the signal handler of signals.h.
namespace velk::executil::detail {

// While it lives, the program's signals go to the foreground child: outside
// a hold each one is reported on eventFd as two bytes (the signal, and 1
// when it was sent to this program alone rather than by the terminal to its
// whole group); under a hold the child is asked to end and the hold keeps
// the signal.
class ForegroundSignals {
 public:
  explicit ForegroundSignals(int eventFd);
  ~ForegroundSignals();
  ForegroundSignals(const ForegroundSignals&) = delete;
  ForegroundSignals& operator=(const ForegroundSignals&) = delete;
  void started(long pid);
  bool held() const;
  // Ends the program by sig, once the child and what it left are gone.
  void endBySignal(int sig);
};

}  // namespace velk::executil::detail
