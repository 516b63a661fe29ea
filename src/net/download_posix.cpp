#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "net/download.h"

namespace velk::net {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];

// Read by the signal handler: a fixed buffer, never a std::string.
char gRemovePath[4096];
volatile std::sig_atomic_t gArmed = 0;
struct sigaction gPrevious[kSignalCount];
bool gHandled[kSignalCount];

void restoreSignals() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (gHandled[i]) ::sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
    gHandled[i] = false;
  }
}

extern "C" void onCleanupSignal(int sig) {
  if (gArmed) ::unlink(gRemovePath);
  // Then the signal does what it would have done: it is blocked while this
  // handler runs and is delivered again once the old action is back.
  for (int i = 0; i < kSignalCount; ++i)
    if (kCleanupSignals[i] == sig) ::sigaction(sig, &gPrevious[i], nullptr);
  ::raise(sig);
}

}  // namespace

void removeOnSignal(const std::string& path) {
  if (path.size() >= sizeof gRemovePath) return;
  gArmed = 0;
  std::memcpy(gRemovePath, path.c_str(), path.size() + 1);
  gArmed = 1;
  for (int i = 0; i < kSignalCount; ++i) {
    if (gHandled[i]) continue;
    struct sigaction sa {};
    sa.sa_handler = onCleanupSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(kCleanupSignals[i], &sa, &gPrevious[i]) != 0) continue;
    gHandled[i] = true;
    // A signal the process ignores (nohup) stays ignored: removing the file
    // while the download goes on would break it.
    if (gPrevious[i].sa_handler == SIG_IGN) {
      ::sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
      gHandled[i] = false;
    }
  }
}

void disarmRemoveOnSignal() {
  gArmed = 0;
  restoreSignals();
}

}  // namespace velk::net
