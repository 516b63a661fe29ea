#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/path.h"
#include "base/utf16.h"
#include "executil/signals.h"

namespace velk::executil {
namespace {

// While a hold is active, Ctrl+C and Ctrl+Break are left to the child that
// runs (sops or the editor) and end the task once it returns. Closing the
// console, logging off and shutting down end the program right after the
// handler, so the handler removes what must not stay itself.
int gHoldDepth = 0;
std::atomic<bool> gInterrupted{false};
std::mutex gWatchedMu;
std::vector<std::wstring> gWatched;

// Read by the handler, which runs on a thread of its own.
wchar_t gRemovePath[32768];
std::atomic<bool> gRemoveArmed{false};
int gUsers = 0;

BOOL WINAPI onHeldConsoleEvent(DWORD type) {
  bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
  if (gHoldDepth > 0 && interrupt) {
    gInterrupted.store(true);
    return TRUE;
  }
  if (gHoldDepth > 0) {
    std::lock_guard lock(gWatchedMu);
    for (const auto& dir : gWatched) {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(dir), ec);
    }
    return FALSE;
  }
  // Fails while the file is still open for writing; the next download then
  // removes it as a stale one.
  if (gRemoveArmed.load()) ::DeleteFileW(gRemovePath);
  return FALSE;  // and the program ends as it would have
}

void acquireHandler() {
  if (gUsers++ == 0) ::SetConsoleCtrlHandler(onHeldConsoleEvent, TRUE);
}

void releaseHandler() {
  if (--gUsers == 0) ::SetConsoleCtrlHandler(onHeldConsoleEvent, FALSE);
}

}  // namespace

// Windows writes no core files and keeps other users' processes out by the
// process's own access rules.
void PrepareProcessSignals() {}

SignalHold::SignalHold() {
  if (gHoldDepth++ > 0) return;
  gInterrupted.store(false);
  acquireHandler();
}

SignalHold::~SignalHold() {
  if (--gHoldDepth > 0) return;
  releaseHandler();
  gInterrupted.store(false);
}

base::Result<void> SignalHold::endIfInterrupted(const base::Result<void>& result) { return result; }

bool InterruptPending() { return gInterrupted.load(); }

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  gRemoveArmed.store(false);
  std::wstring wide = base::widen(path);
  if (wide.size() >= std::size(gRemovePath)) return;
  std::copy(wide.begin(), wide.end(), gRemovePath);
  gRemovePath[wide.size()] = L'\0';
  acquireHandler();
  gRemoveArmed.store(true);
}

RemoveOnSignal::~RemoveOnSignal() {
  if (!gRemoveArmed.exchange(false)) return;
  releaseHandler();
}

void WatchPrivateDir(const std::string& dir) {
  std::lock_guard lock(gWatchedMu);
  gWatched.push_back(base::fsPath(dir).wstring());
}

void UnwatchPrivateDir(const std::string& dir) {
  std::lock_guard lock(gWatchedMu);
  std::wstring w = base::fsPath(dir).wstring();
  std::erase(gWatched, w);
}

}  // namespace velk::executil
