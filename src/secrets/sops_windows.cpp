#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/path.h"
#include "base/syserror.h"
#include "executil/executil.h"
#include "executil/internal.h"
#include "secrets/sops_internal.h"

namespace velk::secrets {
namespace {

// While a hold is active, Ctrl+C and Ctrl+Break are left to the child that
// runs (sops or the editor) and end the operation once it returns. Closing
// the console ends the program right after the handler, so the handler
// removes the private directories itself.
int gHoldDepth = 0;
std::atomic<bool> gInterrupted{false};
std::mutex gWatchedMu;
std::vector<std::wstring> gWatched;

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    gInterrupted.store(true);
    return TRUE;
  }
  std::lock_guard lock(gWatchedMu);
  for (const auto& dir : gWatched) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir), ec);
  }
  return FALSE;
}

base::Result<std::string> randomName(std::string_view prefix, std::string_view suffix) {
  auto random = base::randomBytes(8);
  if (!random) return base::fail(random.error());
  return std::string(prefix) + base::hexEncode(*random) + std::string(suffix);
}

}  // namespace

InterruptHold::InterruptHold() {
  if (gHoldDepth++ > 0) return;
  gInterrupted.store(false);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptHold::~InterruptHold() {
  if (--gHoldDepth > 0) return;
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  gInterrupted.store(false);
}

base::Result<void> InterruptHold::endIfInterrupted(const base::Result<void>& result) { return result; }

bool interruptPending() { return gInterrupted.load(); }

void watchPrivateDir(const std::string& dir) {
  std::lock_guard lock(gWatchedMu);
  gWatched.push_back(base::fsPath(dir).wstring());
}

void unwatchPrivateDir(const std::string& dir) {
  std::lock_guard lock(gWatchedMu);
  std::wstring w = base::fsPath(dir).wstring();
  std::erase(gWatched, w);
}

// The user's temporary directory is private to the user already; the new
// directory inherits its access rules.
base::Result<std::string> makePrivateDir(const std::string& parent) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = randomName(kPrivateDirPrefix, "");
    if (!name) return base::fail(name.error());
    std::string path = base::joinPath({parent, *name});
    if (::CreateDirectoryW(base::fsPath(path).c_str(), nullptr)) return path;
    DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS) continue;
    return base::fail("create private directory in {}: {}", parent,
                      std::system_category().message(static_cast<int>(err)));
  }
  return base::fail("create private directory in {}: too many name collisions", parent);
}

void removeStalePrivateDirs(const std::string& parent, long long maxAge) {
  std::error_code ec;
  auto now = std::filesystem::file_time_type::clock::now();
  std::vector<std::filesystem::path> stale;
  for (const auto& e : std::filesystem::directory_iterator(base::fsPath(parent), ec)) {
    if (!base::fromFsPath(e.path().filename()).starts_with(kPrivateDirPrefix)) continue;
    std::error_code timeErr;
    auto changed = e.last_write_time(timeErr);
    if (timeErr || now - changed <= std::chrono::seconds(maxAge)) continue;
    stale.push_back(e.path());
  }
  for (const auto& path : stale) std::filesystem::remove_all(path, ec);
}

base::Result<void> runEditor(const std::vector<std::string>& words, const std::string& file) {
  std::vector<std::string> args(words.begin() + 1, words.end());
  args.push_back(file);
  executil::Options opts;
  // The editor has no use for the OpenBao token.
  opts.extraEnv = {"VAULT_TOKEN="};
  auto r = executil::Run(words.front(), args, opts);
  if (!r) return base::fail(r.error());
  if (gInterrupted.load()) return base::fail("interrupted");
  if (r->status != 0) return base::fail(executil::exitError(*r));
  return base::ok();
}

}  // namespace velk::secrets
