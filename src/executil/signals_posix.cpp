#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "executil/signal_state.h"
#include "executil/signals.h"
#include "output/console.h"

namespace velk::executil {
namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Written on the main thread only, while no handler of ours runs for the
// signal concerned.
std::array<struct sigaction, 4> gOld{};
std::array<bool, 4> gInstalled{};
int gUsers = 0;

int gHoldDepth = 0;
volatile sig_atomic_t gHoldActive = 0;
volatile sig_atomic_t gHeld = 0;

// A file removed when a signal ends the program (a fixed buffer: the handler
// may not allocate).
char gRemovePath[4096];
volatile sig_atomic_t gRemoveArmed = 0;

std::atomic<pid_t> gForeground{0};
std::atomic<int> gEventFd{-1};

// The signal, and whether someone sent it to us (kill) rather than the
// terminal to its whole foreground group, for the foreground runner.
void reportToForeground(int fd, int sig, bool sent) {
  unsigned char b[2] = {static_cast<unsigned char>(sig), static_cast<unsigned char>(sent ? 1 : 0)};
  [[maybe_unused]] ssize_t n = ::write(fd, b, sizeof b);
}

void endBy(int sig) {
  // Quit's default action dumps core. Non-dumpable already forbids that,
  // but not every system honours the flag (qemu's user emulation writes a
  // core of its own): the limit of this process goes to 0 on its way out,
  // when every child has ended.
  struct rlimit none;
  if (::getrlimit(RLIMIT_CORE, &none) == 0) {
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
  }
  // The old action is the default for every signal we handle (an ignored
  // one is never taken over), so raising it now ends the program.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

extern "C" void onSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  if (gHoldActive) {
    if (gHeld == 0) gHeld = sig;
    if (pid_t child = gForeground.load(); child > 0) ::kill(child, SIGTERM);
  } else if (int fd = gEventFd.load(); fd >= 0) {
    reportToForeground(fd, sig, info != nullptr && info->si_code <= 0);
  } else {
    if (gRemoveArmed) ::unlink(gRemovePath);
    endBy(sig);
  }
  errno = saved;
}

void acquireHandlers() {
  if (gUsers++ > 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    gInstalled[i] = false;
    if (::sigaction(kSignals[i], nullptr, &gOld[i]) != 0 || gOld[i].sa_handler == SIG_IGN) continue;
    gInstalled[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
  }
}

void releaseHandlers() {
  if (--gUsers > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (gInstalled[i]) ::sigaction(kSignals[i], &gOld[i], nullptr);
    gInstalled[i] = false;
  }
}

#if defined(__APPLE__)
// macOS has no per-process switch against core files, and lowering the
// limit would pass it on to every program we start; so a signal that would
// dump lowers the limit in this process only, on its way out.
extern "C" void onCoreSignal(int sig) {
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::raise(sig);  // the handler was reset: the default action ends us
}

void refuseCoreFiles() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onCoreSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int s : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGEMT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS}) {
    struct sigaction old;
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::sigaction(s, &sa, nullptr);
  }
}
#endif

}  // namespace

void PrepareProcessSignals() {
#if defined(__linux__)
  // As ssh-agent does: no core file, no ptrace and no /proc reading by other
  // processes of the user. exec resets it, so the programs we start are
  // unaffected.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#elif defined(__APPLE__)
  refuseCoreFiles();
#endif
}

SignalHold::SignalHold() {
  if (gHoldDepth++ > 0) return;
  gHeld = 0;
  acquireHandlers();
  gHoldActive = 1;
}

SignalHold::~SignalHold() {
  if (--gHoldDepth > 0) return;
  gHoldActive = 0;
  gHeld = 0;
  releaseHandlers();
}

base::Result<void> SignalHold::endIfInterrupted(const base::Result<void>& result) {
  if (gHoldDepth != 1) return result;
  int sig = gHeld;
  if (sig == 0) return result;
  // Runs on the way out of a held signal, below every caller that holds a
  // console: the line goes straight to standard error.
  if (!result) output::WriteLine(output::kDiePrefix, result.error().message);
  endBy(sig);
  return base::exitSilently(128 + sig);
}

bool InterruptPending() { return gHeld != 0; }

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  gRemoveArmed = 0;
  if (path.size() >= sizeof gRemovePath) return;
  std::memcpy(gRemovePath, path.c_str(), path.size() + 1);
  acquireHandlers();
  gRemoveArmed = 1;
}

RemoveOnSignal::~RemoveOnSignal() {
  if (!gRemoveArmed) return;
  gRemoveArmed = 0;
  releaseHandlers();
}

void WatchPrivateDir(const std::string&) {}
void UnwatchPrivateDir(const std::string&) {}

namespace detail {

ForegroundSignals::ForegroundSignals(int eventFd) {
  acquireHandlers();
  if (!gHoldActive) gEventFd.store(eventFd);
}

ForegroundSignals::~ForegroundSignals() {
  gForeground.store(0);
  gEventFd.store(-1);
  releaseHandlers();
}

void ForegroundSignals::started(long pid) {
  gForeground.store(static_cast<pid_t>(pid));
  // A held signal that came before the child existed still ends it.
  if (gHoldActive && gHeld != 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

bool ForegroundSignals::held() const { return gHoldActive != 0; }

void ForegroundSignals::endBySignal(int sig) {
  gForeground.store(0);
  gEventFd.store(-1);
  if (gRemoveArmed) ::unlink(gRemovePath);
  endBy(sig);
}

}  // namespace detail
}  // namespace velk::executil
