#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "executil/executil.h"
#include "executil/internal.h"
#include "executil/process_tree.h"
#include "executil/signal_state.h"
#include "output/console.h"

extern char** environ;

namespace velk::executil {
namespace {

// The system's reason in the lower-case form the rest of our messages use.
std::string reason(int err) { return base::errnoError(err).message; }

base::Error systemError(int err, std::string text) {
  return base::Error{std::move(text), err == ENOENT ? base::ErrorKind::not_found : base::ErrorKind::generic};
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
};

// Both ends close on exec, so a child started by another call never holds
// our end open; posix_spawn's dup2 clears the flag on the child's copy.
base::Result<Pipe> makePipe() {
  int fds[2];
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail("pipe: {}", reason(errno));
#else
  if (::pipe(fds) != 0) return base::fail("pipe: {}", reason(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  Pipe p;
  p.read.fd = fds[0];
  p.write.fd = fds[1];
  return p;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// 0 when the file may be run; otherwise the errno that says why not.
int executableError(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return 0;
  int err = errno;
  if (err != ENOSYS && err != EPERM) return err;
  return (st.st_mode & 0111) != 0 ? 0 : EACCES;
}

// Resolves the program the way the child will see it: a name with a slash is
// used as it is (relative to the child's directory), any other name is
// looked for on PATH.
base::Result<std::string> resolveProgram(const std::string& program, const std::string& dir) {
  if (program.find('/') != std::string::npos) {
    std::string path = (program[0] == '/' || dir.empty()) ? program : dir + "/" + program;
    if (int err = executableError(path); err != 0) {
      std::string why = err == EACCES ? reason(err) : fmt::format("stat {}: {}", program, reason(err));
      return std::unexpected(systemError(err, fmt::format("exec: {}: {}", base::quote(program), why)));
    }
    return program;
  }
  const char* pathEnv = std::getenv("PATH");
  auto found = findInPath(program, pathEnv ? pathEnv : "");
  if (!found) return std::unexpected(notFoundOnPath(program));
  return *found;
}

// What one of the child's standard streams is bound to.
struct Binding {
  enum class Kind { inherit, null, fd } kind = Kind::inherit;
  int fd = -1;
};

struct SpawnRequest {
  std::string dir;
  std::vector<std::string> extraEnv;
  std::vector<std::string> unsetEnv;
  std::array<Binding, 3> stdio;
  bool newSession = false;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

base::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, const SpawnRequest& req) {
  auto path = resolveProgram(program, req.dir);
  if (!path) return std::unexpected(path.error());
  if (!req.dir.empty()) {
    struct stat st;
    if (::stat(req.dir.c_str(), &st) != 0) {
      int err = errno;
      return base::fail("chdir {}: {}", req.dir, reason(err));
    }
  }

  SpawnSetup setup;
  if (!req.dir.empty()) ::posix_spawn_file_actions_addchdir_np(&setup.actions_, req.dir.c_str());
  for (int target = 0; target < 3; ++target) {
    const Binding& b = req.stdio[static_cast<size_t>(target)];
    if (b.kind == Binding::Kind::null) {
      ::posix_spawn_file_actions_addopen(&setup.actions_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (b.kind == Binding::Kind::fd) {
      ::posix_spawn_file_actions_adddup2(&setup.actions_, b.fd, target);
    }
  }

  // The child starts with no blocked signals, whatever the calling thread had.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&setup.attr_, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (req.newSession) {
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#else
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&setup.attr_, 0);
#endif
  }
  ::posix_spawnattr_setflags(&setup.attr_, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> merged;
  std::vector<char*> envp;
  char** env = environ;
  if (!req.extraEnv.empty() || !req.unsetEnv.empty()) {
    std::vector<std::string> current;
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry = *e;
      std::string_view name = entry.substr(0, entry.find('='));
      if (std::find(req.unsetEnv.begin(), req.unsetEnv.end(), name) == req.unsetEnv.end()) current.emplace_back(entry);
    }
    merged = mergeEnv(current, req.extraEnv, EnvKeys::caseSensitive);
    for (auto& e : merged) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, path->c_str(), &setup.actions_, &setup.attr_, argv.data(), env);
  if (err != 0) return std::unexpected(systemError(err, fmt::format("fork/exec {}: {}", *path, reason(err))));
  return pid;
}

struct WaitResult {
  Outcome outcome;
  int err = 0;  // errno of a failed wait
};

WaitResult waitChild(pid_t pid) {
  WaitResult r;
  int st = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &st, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    r.err = errno;
    return r;
  }
  if (WIFSIGNALED(st)) {
    r.outcome.signaled = true;
    r.outcome.status = 128 + WTERMSIG(st);
  } else {
    r.outcome.status = WEXITSTATUS(st);
  }
  return r;
}

// Writes to a pipe whose reader may be gone: the failure comes back as EPIPE
// instead of SIGPIPE ending this program.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
#ifdef F_SETNOSIGPIPE
  ::fcntl(fd, F_SETNOSIGPIPE, 1);
  return ::write(fd, data, size);
#else
  // SIGPIPE from write(2) goes to the writing thread, so blocking it here is
  // enough; a SIGPIPE we caused is taken off the pending set before unblocking.
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !wasPending) {
    struct timespec zero = {0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
#endif
}

struct Reader {
  Fd fd;
  std::string* sink = nullptr;
  const output::Writer* tee = nullptr;  // where the chunks are also copied
};

// What the supervision of one child found besides its exit.
struct Limited {
  bool timedOut = false;
  bool overflowed = false;
};

// One chunk read from a child's stream; false at its end. Past the cap the
// child is killed and the stream is no longer read.
bool readChunk(Reader& r, pid_t pid, size_t maxCapture, Limited& limited, size_t want = 65536) {
  std::array<char, 65536> buf;
  ssize_t n = ::read(r.fd.fd, buf.data(), std::min(want, buf.size()));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    r.fd.reset();
    return false;
  }
  std::string_view chunk(buf.data(), static_cast<size_t>(n));
  if (maxCapture > 0 && r.sink->size() + chunk.size() > maxCapture) {
    limited.overflowed = true;
    ::kill(pid, SIGKILL);
    r.fd.reset();
    return false;
  }
  r.sink->append(chunk);
  if (r.tee) (*r.tee)(chunk);
  return true;
}

// Takes what the child wrote before it ended: exactly the bytes waiting in
// the pipe now, so a process it left behind that keeps writing cannot hold us.
void drainWhatIsThere(Reader& r, pid_t pid, size_t maxCapture, Limited& limited) {
  if (r.fd.fd < 0) return;
  int waiting = 0;
  if (::ioctl(r.fd.fd, FIONREAD, &waiting) != 0) waiting = 0;
  size_t left = static_cast<size_t>(std::max(waiting, 0));
  while (left > 0 && r.fd.fd >= 0) {
    size_t before = r.sink->size();
    if (!readChunk(r, pid, maxCapture, limited, left)) break;
    size_t got = r.sink->size() - before;
    if (got == 0) break;
    left -= std::min(left, got);
  }
  r.fd.reset();
}

// Blocks until the child has ended, leaving it unreaped (see waitChild).
void awaitExit(pid_t pid) {
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// A descriptor that polls readable once the child has ended, without
// reaping it; -1 where the system has none.
Fd openProcessFd([[maybe_unused]] pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // Opened close-on-exec by the kernel; the unreaped child keeps its id.
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return Fd{static_cast<int>(fd)};
#endif
  return Fd{};
}

using Clock = std::chrono::steady_clock;

int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Feeds the child's stdin and drains its stdout and stderr together, so a
// child that fills one pipe while we wait on another never blocks either
// side, until the child ends (reported by a byte on `ended`). Without that
// report (-1) the pipes' end stands in for it. The child is left unreaped.
// Signals reported on `events` go to onSignal as they come.
using SignalSink = std::function<void(int sig, bool sentToUsAlone)>;

std::vector<std::pair<int, bool>> takeSignals(int fd);
void killTree(pid_t child);

Limited supervise(pid_t pid, int ended, Fd& stdinFd, const std::string& text, std::array<Reader, 2>& readers,
                  const Options& opts, int events = -1, const SignalSink& onSignal = {}) {
  Limited limited;
  bool bounded = opts.timeout.count() > 0;
  Clock::time_point deadline = bounded ? Clock::now() + opts.timeout : Clock::time_point::max();
  size_t written = 0;
  if (stdinFd.fd >= 0) {
    setNonBlocking(stdinFd.fd);
    if (text.empty()) stdinFd.reset();
  }
  for (;;) {
    std::vector<pollfd> fds = {{ended, POLLIN, 0}};
    if (stdinFd.fd >= 0) fds.push_back({stdinFd.fd, POLLOUT, 0});
    for (auto& r : readers) {
      if (r.fd.fd >= 0) fds.push_back({r.fd.fd, POLLIN, 0});
    }
    if (ended < 0 && fds.size() == 1) {
      awaitExit(pid);
      break;
    }
    const size_t watchedCount = fds.size();
    if (events >= 0) fds.push_back({events, POLLIN, 0});
    int wait = bounded ? millisUntil(deadline) : -1;
    if (wait == 0) {
      limited.timedOut = true;
      killTree(pid);
      bounded = false;  // the end is near: the kill cannot be ignored
      continue;
    }
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) {
      awaitExit(pid);  // cannot watch the pipes any more; the exit still counts
      break;
    }
    if (n <= 0) continue;
    if (fds[0].revents != 0) {
      for (auto& r : readers) drainWhatIsThere(r, pid, opts.maxCapture, limited);
      break;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      const pollfd& p = fds[i];
      if (p.revents == 0) continue;
      if (i >= watchedCount) {
        for (auto [sig, alone] : takeSignals(events))
          if (onSignal) onSignal(sig, alone);
        continue;
      }
      if (p.fd == stdinFd.fd) {
        ssize_t w = writeNoSigpipe(stdinFd.fd, text.data() + written, text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A child that stops reading only loses the rest of its input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == text.size()) stdinFd.reset();
        continue;
      }
      for (auto& r : readers) {
        if (p.fd == r.fd.fd) readChunk(r, pid, opts.maxCapture, limited);
      }
    }
  }
  return limited;
}

// What a child's run does with a signal that came while the child ran.
enum class OnSignal {
  passOn,  // to the child's tree; this program then ends by it
  kill,    // the child's tree is killed and the run reports the child's end
};

// One run's share of the program's signals: the reports of the handler, and
// whether this run took them (only one run at a time does: the main
// thread's; a query running beside it on another thread leaves them alone).
std::atomic<bool> gSignalsTaken{false};

class RunSignals {
 public:
  RunSignals() {
    bool free = false;
    if (!gSignalsTaken.compare_exchange_strong(free, true)) return;
    auto p = makePipe();
    if (!p) {
      gSignalsTaken.store(false);
      return;
    }
    events_ = std::move(*p);
    setNonBlocking(events_->read.fd);
    setNonBlocking(events_->write.fd);
    reg_.emplace(events_->write.fd);
  }
  ~RunSignals() {
    if (!reg_) return;
    reg_.reset();
    gSignalsTaken.store(false);
  }
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  bool active() const { return reg_.has_value(); }
  int fd() const { return events_ ? events_->read.fd : -1; }
  void started(pid_t pid) {
    if (reg_) reg_->started(pid);
  }
  bool held() const { return reg_ && reg_->held(); }
  void endBySignal(int sig) {
    if (reg_) reg_->endBySignal(sig);
  }

 private:
  std::optional<Pipe> events_;
  std::optional<detail::ForegroundSignals> reg_;
};

// The processes of the child's tree that are still ours, the child first.
std::vector<ProcessEntry> childTree(pid_t child) {
  std::vector<ProcessEntry> tree;
  tree.push_back(readProcess(child).value_or(ProcessEntry{child, ::getpid(), 0, 0, false}));
  auto below = readDescendants(child);
  tree.insert(tree.end(), below.begin(), below.end());
  return tree;
}

// A signal sent to this program alone reaches the child's whole tree; one
// that the terminal sent to its foreground group reached every process of
// that group already, so only those outside it get it from us.
void passOnToTree(pid_t child, int sig, bool sentToUsAlone) {
  pid_t ourGroup = ::getpgrp();
  for (const auto& e : childTree(child)) {
    if (e.zombie) continue;
    if (!sentToUsAlone && e.pgid == ourGroup) continue;
    ::kill(static_cast<pid_t>(e.pid), sig);
  }
}

void killTree(pid_t child) {
  for (const auto& e : childTree(child))
    if (!e.zombie) ::kill(static_cast<pid_t>(e.pid), SIGKILL);
}

#if defined(__linux__)
// Orphans of our children become ours instead of init's, so what a server
// leaves behind when its parent dies (npm's next-server) can still be found
// and ended.
// Not remembered in a static: a forked copy of the program (a test's) is no
// subreaper until it says so itself.
void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
#else
void adoptOrphans() {}
#endif

// Our children now, so that what a run leaves behind can be told from
// what was there before it (a test runner's helpers, a daemon that an
// earlier tool left to us).
std::vector<long> ourChildren() {
  std::vector<long> pids;
  const pid_t self = ::getpid();
  for (const auto& e : readChildren(self)) pids.push_back(e.pid);
  return pids;
}

// What one run left behind: every process below a child of ours that was
// not there before the run, still in our session (a program started to
// outlive us has a session of its own). Each is asked to end, then killed
// after a grace period; the ones that became our children are reaped.
void endLeftovers(const std::vector<long>& before) {
  using namespace std::chrono_literals;
  const pid_t self = ::getpid();
  const pid_t session = ::getsid(0);
  auto graceEnds = Clock::now() + 3s;
  std::optional<Clock::time_point> killedAt;
  std::vector<long> asked;
  for (;;) {
    std::vector<ProcessEntry> left;
    for (const auto& e : readChildren(self)) {
      if (std::find(before.begin(), before.end(), e.pid) != before.end()) continue;
      left.push_back(e);
      auto below = readDescendants(e.pid);
      left.insert(left.end(), below.begin(), below.end());
    }
    bool alive = false;
    for (const auto& e : left) {
      if (e.sid != session) continue;
      if (e.zombie) {
        // A killed process's first thread turns zombie before its others
        // have ended, and its sockets stay open until the last has: ending
        // now would leave the server's port taken for a moment, and a run
        // started right after would find it busy. The kernel holds back our
        // own child's wait until then.
        bool ended =
            e.ppid == self ? ::waitpid(static_cast<pid_t>(e.pid), nullptr, WNOHANG) != 0 : !threadsStillEnding(e.pid);
        if (!ended) alive = true;
        continue;
      }
      alive = true;
      if (killedAt) {
        ::kill(static_cast<pid_t>(e.pid), SIGKILL);
      } else if (std::find(asked.begin(), asked.end(), e.pid) == asked.end()) {
        ::kill(static_cast<pid_t>(e.pid), SIGTERM);
        asked.push_back(e.pid);
      }
    }
    if (!alive) return;
    if (killedAt && Clock::now() - *killedAt > 2s) return;  // stuck in the kernel; nothing more to do
    if (!killedAt && Clock::now() >= graceEnds) {
      killedAt = Clock::now();
      continue;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// The signals reported since the last call, in order, with whether each was
// sent to this program alone.
std::vector<std::pair<int, bool>> takeSignals(int fd) {
  std::vector<std::pair<int, bool>> got;
  unsigned char b[64];
  for (;;) {
    ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i + 1 < n; i += 2) got.emplace_back(b[i], b[i + 1] != 0);
  }
  return got;
}

}  // namespace

std::optional<std::string> findInPath(const std::string& program, const std::string& pathList) {
  if (program.find('/') != std::string::npos) {
    if (executableError(program) == 0) return program;
    return std::nullopt;
  }
  for (const auto& dir : base::split(pathList, ':')) {
    // A relative entry (empty means ".") would run whatever the current
    // directory holds under that name.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir.back() == '/' ? dir + program : dir + "/" + program;
    if (executableError(candidate) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> LookPath(const std::string& program) {
  const char* pathEnv = std::getenv("PATH");
  return findInPath(program, pathEnv ? pathEnv : "");
}

namespace {

struct ChildEnd {
  Outcome outcome;
  int signal = 0;  // the first signal that came while the child ran
};

// Runs one child to its end. While it runs, this program's signals are the
// child's business (see Run and RunInteractive); what a child that had the
// terminal leaves behind in our session is ended with it.
base::Result<ChildEnd> runChild(const std::string& program, const std::vector<std::string>& args, const Options& opts,
                                OnSignal onSignal) {
  SpawnRequest req;
  req.dir = opts.dir;
  req.extraEnv = opts.extraEnv;
  req.unsetEnv = opts.unsetEnv;

  Fd stdinWrite;
  Fd childStdin;
  if (opts.in == Stdin::null) req.stdio[0].kind = Binding::Kind::null;
  if (opts.in == Stdin::text) {
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    childStdin = std::move(p->read);
    stdinWrite = std::move(p->write);
    req.stdio[0] = {Binding::Kind::fd, childStdin.fd};
  }

  Outcome outcome;
  std::array<Reader, 2> readers;
  std::array<Fd, 2> childEnds;
  const Stream streams[2] = {opts.out, opts.err};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  for (size_t i = 0; i < 2; ++i) {
    readers[i].sink = sinks[i];
    if (streams[i] == Stream::discard) req.stdio[i + 1].kind = Binding::Kind::null;
    if (streams[i] != Stream::capture && streams[i] != Stream::tee) continue;
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    readers[i].fd = std::move(p->read);
    childEnds[i] = std::move(p->write);
    if (streams[i] == Stream::tee && opts.tee != nullptr) readers[i].tee = i == 0 ? &opts.tee->out : &opts.tee->err;
    req.stdio[i + 1] = {Binding::Kind::fd, childEnds[i].fd};
  }

  const bool foreground = opts.in == Stdin::inherit;
  RunSignals signals;
  std::vector<long> before;
  // What a captured child leaves behind (a daemon that adb starts) is meant
  // to stay; what a foreground child leaves is its server's other half.
  const bool endsLeftovers = signals.active() && foreground;
  if (endsLeftovers) {
    adoptOrphans();
    before = ourChildren();
  }
  auto pid = spawn(program, args, req);
  if (!pid) {
    // A signal that came meanwhile had no child to go to; it is ours.
    if (signals.fd() >= 0 && onSignal == OnSignal::passOn)
      if (auto got = takeSignals(signals.fd()); !got.empty()) signals.endBySignal(got.front().first);
    return std::unexpected(pid.error());
  }
  signals.started(*pid);
  // Only the child may hold these now, so its exit ends our reads.
  childStdin.reset();
  childEnds[0].reset();
  childEnds[1].reset();

  int first = 0;
  SignalSink sink = [&](int sig, bool alone) {
    if (first == 0) first = sig;
    if (onSignal == OnSignal::kill) {
      killTree(*pid);
    } else {
      passOnToTree(*pid, sig, alone);
    }
  };

  Limited limited;
  bool watched = stdinWrite.fd >= 0 || readers[0].fd.fd >= 0 || readers[1].fd.fd >= 0 || opts.timeout.count() > 0 ||
                 signals.active();
  if (watched) {
    // Where the kernel hands out a process descriptor it reports the end by
    // itself; starting a thread instead would wait for the loader's lock,
    // which a background dlopen (the update check's HTTP library) holds for
    // many milliseconds.
    Fd processFd = openProcessFd(*pid);
    std::optional<Pipe> ended;
    if (processFd.fd < 0) {
      if (auto p = makePipe()) ended = std::move(*p);
    }
    std::optional<std::thread> waiter;
    if (ended) {
      try {
        // Watches for the end without reaping, so the child's id stays ours
        // while signals and kills may still be sent to it.
        waiter.emplace([&ended, child = *pid] {
          awaitExit(child);
          unsigned char b = 1;
          [[maybe_unused]] ssize_t n = ::write(ended->write.fd, &b, 1);
        });
      } catch (const std::system_error&) {
        ended.reset();
      }
    }
    int endedFd = processFd.fd >= 0 ? processFd.fd : waiter ? ended->read.fd : -1;
    limited = supervise(*pid, endedFd, stdinWrite, opts.stdinText, readers, opts, signals.fd(), sink);
    if (waiter) waiter->join();
  } else {
    awaitExit(*pid);
  }
  // A signal that came as the child ended is still the child's business.
  if (signals.fd() >= 0)
    for (auto [sig, alone] : takeSignals(signals.fd())) sink(sig, alone);
  WaitResult w = waitChild(*pid);
  if (endsLeftovers) endLeftovers(before);
  if (w.err != 0) return base::fail("wait: {}", reason(w.err));
  ChildEnd end;
  end.outcome = std::move(w.outcome);
  end.outcome.out = std::move(outcome.out);
  end.outcome.err = std::move(outcome.err);
  end.outcome.timedOut = limited.timedOut;
  end.outcome.overflowed = limited.overflowed;
  end.signal = first;
  // Everything we started is gone: this program now ends by the signal it
  // passed on, so whoever started it sees why.
  if (first != 0 && onSignal == OnSignal::passOn) signals.endBySignal(first);
  return end;
}

}  // namespace

base::Result<Outcome> Run(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  auto end = runChild(program, args, opts, OnSignal::passOn);
  if (!end) return std::unexpected(end.error());
  return std::move(end->outcome);
}

base::Result<long> Start(const std::string& program, const std::vector<std::string>& args, const Options& opts,
                         StartOutput output) {
  SpawnRequest req;
  req.dir = opts.dir;
  req.extraEnv = opts.extraEnv;
  req.stdio[0].kind = Binding::Kind::null;
  for (size_t i = 1; i < 3; ++i) {
    req.stdio[i].kind = output == StartOutput::terminal ? Binding::Kind::inherit : Binding::Kind::null;
  }
  req.newSession = true;
  auto pid = spawn(program, args, req);
  if (!pid) return std::unexpected(pid.error());
  return static_cast<long>(*pid);
}

base::Result<void> RunInteractive(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& dir, const std::vector<std::string>& env) {
  Options opts;
  opts.dir = dir;
  opts.extraEnv = env;
  auto end = runChild(program, args, opts, OnSignal::kill);
  if (!end) return std::unexpected(base::wrap(end.error(), "start {}", program));
  const Outcome& o = end->outcome;
  if (end->signal != 0) return o.status == 0 && !o.signaled ? base::ok() : std::unexpected(ExitError(o));
  if (o.status != 0) return base::exitSilently(o.status);
  return base::ok();
}

bool IsInteractiveTerminal(std::FILE* file) {
  if (file == nullptr) return false;
  int fd = ::fileno(file);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

}  // namespace velk::executil
