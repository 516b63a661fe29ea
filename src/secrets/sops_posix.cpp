#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

base::Result<void> writeAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(pathError("write", path, errno));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return base::ok();
}

base::Result<void> writeAndClose(int fd, std::string_view content, const std::string& path) {
  auto written = writeAll(fd, content, path);
  int closed = ::close(fd);
  if (!written) return written;
  if (closed != 0) return base::fail(pathError("close", path, errno));
  return base::ok();
}

// While the editor runs, interrupt, terminate and hang-up remove the
// decrypted copy at once and end the editor; the program then ends by the
// same signal once the editor is gone.
std::atomic<pid_t> gEditorPid{-1};
std::atomic<bool> gHasSensitive{false};
char gSensitivePath[PATH_MAX];
volatile sig_atomic_t gCaughtSignal = 0;

extern "C" void onEditorSignal(int sig) {
  int saved = errno;
  gCaughtSignal = sig;
  if (gHasSensitive.load()) ::unlink(gSensitivePath);
  pid_t pid = gEditorPid.load();
  if (pid > 0) ::kill(pid, SIGTERM);
  errno = saved;
}

constexpr std::array<int, 3> kEditorSignals = {SIGINT, SIGTERM, SIGHUP};

class EditorSignalGuard {
 public:
  explicit EditorSignalGuard(const std::string& sensitive) {
    gCaughtSignal = 0;
    gEditorPid.store(-1);
    if (!sensitive.empty() && sensitive.size() < sizeof gSensitivePath) {
      std::memcpy(gSensitivePath, sensitive.c_str(), sensitive.size() + 1);
      gHasSensitive.store(true);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onEditorSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kEditorSignals.size(); ++i) {
      ::sigaction(kEditorSignals[i], nullptr, &old_[i]);
      // A signal the program was started ignoring stays ignored.
      if (old_[i].sa_handler == SIG_IGN) continue;
      ::sigaction(kEditorSignals[i], &sa, nullptr);
    }
  }
  ~EditorSignalGuard() {
    for (size_t i = 0; i < kEditorSignals.size(); ++i) ::sigaction(kEditorSignals[i], &old_[i], nullptr);
    gEditorPid.store(-1);
    gHasSensitive.store(false);
  }
  EditorSignalGuard(const EditorSignalGuard&) = delete;
  EditorSignalGuard& operator=(const EditorSignalGuard&) = delete;

 private:
  std::array<struct sigaction, 3> old_{};
};

base::Result<std::string> resolveEditor(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  auto found = executil::LookPath(program);
  if (!found) return base::fail(executil::notFoundOnPath(program));
  return *found;
}

}  // namespace

base::Result<void> writeOverFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(pathError("open", path, errno));
  return writeAndClose(fd, content, path);
}

base::Result<std::string> createDecryptedTemp(std::string_view content) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return base::fail("temporary directory: {}", ec.message());
  // mkstemps opens with O_EXCL and mode 0600 under a random name.
  std::string name = (dir / "velk-sops-decrypt-XXXXXX.yaml").string();
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = ::mkstemps(buf.data(), 5);
  if (fd < 0) return base::fail(pathError("create temporary file in", dir.string(), errno));
  std::string path(buf.data());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (auto r = writeAndClose(fd, content, path); !r) {
    ::unlink(path.c_str());
    return base::fail(r.error());
  }
  return path;
}

base::Result<void> runEditor(const std::vector<std::string>& words, const std::string& file,
                             const std::string& sensitiveFile) {
  auto program = resolveEditor(words.front());
  if (!program) return base::fail(program.error());

  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(const_cast<char*>(file.c_str()));
  argv.push_back(nullptr);

  EditorSignalGuard guard(sensitiveFile);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program->c_str(), nullptr, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) {
    return base::fail(base::Error{fmt::format("fork/exec {}: {}", *program, base::errnoError(err).message),
                                  err == ENOENT ? base::ErrorKind::not_found : base::ErrorKind::generic});
  }
  gEditorPid.store(pid);
  // A signal that came between the start and the line above still ends it.
  if (gCaughtSignal != 0) ::kill(pid, SIGTERM);

  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  int waitErr = got < 0 ? errno : 0;

  if (int sig = gCaughtSignal; sig != 0) {
    // The editor may have saved the file again after the first removal.
    if (!sensitiveFile.empty()) ::unlink(sensitiveFile.c_str());
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    output::exitNow(128 + sig);
  }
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
