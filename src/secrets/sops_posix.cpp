#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "executil/executil.h"
#include "executil/internal.h"
#include "output/console.h"
#include "secrets/sops_internal.h"

extern char** environ;

namespace velk::secrets {
namespace {

base::Error pathError(std::string_view op, const std::string& path, int err) {
  return base::wrap(base::errnoError(err), "{} {}", op, path);
}

// The outermost InterruptHold's handlers record the first signal and end
// the editor, if one runs; the main flow does the rest once the child it
// waits for has ended.
int gHoldDepth = 0;
volatile sig_atomic_t gHeldSignal = 0;
std::atomic<pid_t> gEditorPid{-1};

constexpr std::array<int, 3> kHeldSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> gOldActions{};

extern "C" void onHeldSignal(int sig) {
  int saved = errno;
  if (gHeldSignal == 0) gHeldSignal = sig;
  pid_t pid = gEditorPid.load();
  if (pid > 0) ::kill(pid, SIGTERM);
  errno = saved;
}

void restoreHeldSignals() {
  for (size_t i = 0; i < kHeldSignals.size(); ++i) ::sigaction(kHeldSignals[i], &gOldActions[i], nullptr);
}

// The editor gets the program's environment without the OpenBao token: it
// has no use for it, and plugins and shells started from it should not see it.
std::vector<char*> editorEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, 12) != "VAULT_TOKEN=") env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

base::Result<std::string> resolveEditor(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  auto found = executil::LookPath(program);
  if (!found) return base::fail(executil::notFoundOnPath(program));
  return *found;
}

}  // namespace

InterruptHold::InterruptHold() {
  if (gHoldDepth++ > 0) return;
  gHeldSignal = 0;
  gEditorPid.store(-1);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onHeldSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kHeldSignals.size(); ++i) {
    ::sigaction(kHeldSignals[i], nullptr, &gOldActions[i]);
    // A signal the program was started ignoring stays ignored.
    if (gOldActions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kHeldSignals[i], &sa, nullptr);
  }
}

InterruptHold::~InterruptHold() {
  if (--gHoldDepth > 0) return;
  restoreHeldSignals();
  gHeldSignal = 0;
}

base::Result<void> InterruptHold::endIfInterrupted(const base::Result<void>& result) {
  if (gHoldDepth != 1) return result;
  int sig = gHeldSignal;
  if (sig == 0) return result;
  // Runs on the way out of a held signal, below every caller that holds a
  // console: the line goes straight to standard error.
  if (!result) output::writeLine(output::kDiePrefix, result.error().message);
  // Ended by the signal itself, so whoever started the program sees why.
  restoreHeldSignals();
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  return base::exitSilently(128 + sig);
}

bool interruptPending() { return gHeldSignal != 0; }

// A killed program cannot be helped here; the next edit removes what it left.
void watchPrivateDir(const std::string&) {}
void unwatchPrivateDir(const std::string&) {}

base::Result<std::string> makePrivateDir(const std::string& parent) {
  std::string pattern = base::joinPath({parent, std::string(kPrivateDirPrefix) + "XXXXXX"});
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp creates the directory with mode 0700 under a fresh name.
  if (::mkdtemp(buf.data()) == nullptr) return base::fail(pathError("create private directory in", parent, errno));
  return std::string(buf.data());
}

void removeStalePrivateDirs(const std::string& parent, long long maxAge) {
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  const uid_t me = ::geteuid();
  const time_t now = ::time(nullptr);
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kPrivateDirPrefix)) continue;
    std::string path = base::joinPath({parent, std::string(name)});
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != me) continue;
    if (now - st.st_mtime <= maxAge) continue;
    stale.push_back(std::move(path));
  }
  ::closedir(d);
  // remove_all does not follow symbolic links, so nothing outside goes.
  for (const auto& path : stale) {
    std::error_code ec;
    std::filesystem::remove_all(base::fsPath(path), ec);
  }
}

base::Result<void> runEditor(const std::vector<std::string>& words, const std::string& file) {
  auto program = resolveEditor(words.front());
  if (!program) return base::fail(program.error());

  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(const_cast<char*>(file.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = editorEnvironment();

  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program->c_str(), nullptr, &attr, argv.data(), env.data());
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) {
    return base::fail(base::Error{fmt::format("fork/exec {}: {}", *program, base::errnoError(err).message),
                                  err == ENOENT ? base::ErrorKind::not_found : base::ErrorKind::generic});
  }
  gEditorPid.store(pid);
  // A signal that came between the start and the line above still ends it.
  if (gHeldSignal != 0) ::kill(pid, SIGTERM);

  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  int waitErr = got < 0 ? errno : 0;
  gEditorPid.store(-1);

  if (gHeldSignal != 0) return base::fail("interrupted");
  if (waitErr != 0) return base::fail("wait: {}", base::errnoError(waitErr).message);

  executil::Outcome outcome;
  if (WIFSIGNALED(status)) {
    outcome.signaled = true;
    outcome.status = 128 + WTERMSIG(status);
  } else {
    outcome.status = WEXITSTATUS(status);
  }
  if (outcome.status != 0 || outcome.signaled) return base::fail(executil::exitError(outcome));
  return base::ok();
}

}  // namespace velk::secrets
