#include <windows.h>
// After windows.h, which they build on.
#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "executil/executil.h"
#include "executil/internal.h"
#include "executil/winargs.h"
#include "output/console.h"
#include "platform/env.h"

namespace velk::executil {
namespace {

// The system's text for an error code, in the form our messages use: first
// letter lower-cased, no final stop or line end.
std::string reason(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? base::narrow(std::wstring_view(buf, n)) : fmt::format("error {}", code);
  if (buf != nullptr) ::LocalFree(buf);
  return base::systemReason(std::move(text));
}

bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

base::Error systemError(DWORD code, std::string text) {
  return base::Error{std::move(text), isNotFound(code) ? base::ErrorKind::not_found : base::ErrorKind::generic};
}

std::string envValue(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return base::narrow(value);
}

bool isRegularFile(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(base::widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasSeparator(const std::string& program) { return program.find_first_of("/\\:") != std::string::npos; }

bool isAbsolute(const std::string& p) {
  return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.starts_with("\\\\") ||
         p.starts_with("//");
}

std::optional<std::string> firstExisting(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (isRegularFile(c)) return c;
  }
  return std::nullopt;
}

// The child may start in another directory (and cmd.exe on another drive),
// so the program is handed over by its full path.
std::string fullPath(const std::string& path) {
  std::wstring wpath = base::widen(path);
  DWORD n = ::GetFullPathNameW(wpath.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wpath.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return base::narrow(full);
}

base::Error notOnPath(const std::string& program) {
  return base::Error{fmt::format("exec: {}: executable file not found in %PATH%", base::quote(program)),
                     base::ErrorKind::not_found};
}

// A name with a separator is taken where it points (relative to the child's
// directory); any other name is looked for on PATH with PATHEXT.
base::Result<std::string> resolveProgram(const std::string& program, const std::string& dir) {
  if (program.empty()) return std::unexpected(notOnPath(program));
  if (!hasSeparator(program)) {
    auto found = findInPath(program, envValue(L"PATH"));
    if (!found) return std::unexpected(notOnPath(program));
    return *found;
  }
  // A rooted path ("\\tools\\x.exe") names the current drive, not the child's
  // directory.
  bool rooted = program[0] == '\\' || program[0] == '/' || isAbsolute(program);
  std::string path = (dir.empty() || rooted) ? program : dir + "\\" + program;
  auto found = firstExisting(winargs::lookPathCandidates(path, "", envValue(L"PATHEXT")));
  if (!found) {
    return std::unexpected(
        base::Error{fmt::format("exec: {}: file does not exist", base::quote(program)), base::ErrorKind::not_found});
  }
  return fullPath(*found);
}

std::wstring systemCmdExe() {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

// The application to start and its command line. Batch files run through
// cmd.exe, which gets only arguments it cannot misread as commands.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
};

base::Result<Launch> describe(const std::string& program, const std::string& resolved,
                              const std::vector<std::string>& args) {
  if (winargs::isBatchFile(resolved)) {
    std::wstring cmdExe = systemCmdExe();
    auto line = winargs::batchCommandLine(base::narrow(cmdExe), resolved, args);
    if (!line) return std::unexpected(base::wrap(line.error(), "exec: {}", base::quote(program)));
    return Launch{cmdExe, base::widen(*line)};
  }
  auto line = winargs::commandLine(program, args);
  if (!line) return std::unexpected(base::wrap(line.error(), "exec: {}", base::quote(program)));
  return Launch{base::widen(resolved), base::widen(*line)};
}

std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::wstring block;
  for (const auto& entry : winargs::environmentEntries(platform::Environment(), extra)) {
    block += base::widen(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A handle closed when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = std::exchange(o.h, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
  }
};

// Handles are made inheritable one by one and handed to the child through an
// explicit list, so a child never inherits the pipes of another call running
// at the same time.
base::Result<Handle> inheritableCopy(HANDLE source) {
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return base::fail("duplicate handle: {}", reason(::GetLastError()));
  }
  return Handle(dup);
}

base::Result<Handle> openNull(bool forWriting) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::fail("open NUL: {}", reason(::GetLastError()));
  return Handle(h);
}

// Our own standard handle for the child, or the null device when we have
// none (a program started without a console or redirection).
base::Result<Handle> inheritedStd(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return openNull(which != STD_INPUT_HANDLE);
  auto copy = inheritableCopy(own);
  if (!copy) return openNull(which != STD_INPUT_HANDLE);
  return copy;
}

struct Pipe {
  Handle read, write;
};

// Neither end is inheritable; the child's end is copied into its list.
base::Result<Pipe> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) return base::fail("pipe: {}", reason(::GetLastError()));
  return Pipe{Handle(r), Handle(w)};
}

struct Child {
  Handle process;
  DWORD pid = 0;
};

struct SpawnRequest {
  std::string dir;
  std::vector<std::string> extraEnv;
  std::array<Handle, 3> stdio;  // inheritable handles for stdin, stdout, stderr
  DWORD flags = 0;
};

base::Result<Child> spawn(const std::string& program, const std::vector<std::string>& args, SpawnRequest& req) {
  auto resolved = resolveProgram(program, req.dir);
  if (!resolved) return std::unexpected(resolved.error());
  auto launch = describe(program, *resolved, args);
  if (!launch) return std::unexpected(launch.error());

  std::wstring wdir = base::widen(req.dir);
  if (!req.dir.empty()) {
    DWORD attrs = ::GetFileAttributesW(wdir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      DWORD code = ::GetLastError();
      return std::unexpected(systemError(code, fmt::format("chdir {}: {}", req.dir, reason(code))));
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(base::Error{fmt::format("chdir {}: {}", req.dir, reason(ERROR_DIRECTORY))});
    }
  }

  std::vector<HANDLE> handles;
  for (auto& h : req.stdio) handles.push_back(h.h);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return base::fail("start {}: {}", program, reason(::GetLastError()));
  }
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                              handles.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = req.stdio[0].h;
  si.StartupInfo.hStdOutput = req.stdio[1].h;
  si.StartupInfo.hStdError = req.stdio[2].h;
  si.lpAttributeList = attrs;

  std::wstring env;
  if (!req.extraEnv.empty()) env = environmentBlock(req.extraEnv);
  std::wstring cmdline = launch->commandLine;  // CreateProcessW may write into it
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(launch->application.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | req.flags,
                             env.empty() ? nullptr : env.data(), req.dir.empty() ? nullptr : wdir.c_str(),
                             &si.StartupInfo, &pi);
  DWORD code = ok ? 0 : ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  // Only the child may hold its ends now, so its exit ends our reads.
  for (auto& h : req.stdio) h.reset();
  if (!ok) return std::unexpected(systemError(code, fmt::format("fork/exec {}: {}", *resolved, reason(code))));
  ::CloseHandle(pi.hThread);
  return Child{Handle(pi.hProcess), pi.dwProcessId};
}

// Waits for the child's end; past the timeout (zero: none) it is killed
// first and timedOut says so.
base::Result<int> waitExit(const Child& child, std::chrono::milliseconds timeout = {}, bool* timedOut = nullptr) {
  if (timeout.count() > 0) {
    DWORD ms = static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
    if (::WaitForSingleObject(child.process.h, ms) == WAIT_TIMEOUT) {
      ::TerminateProcess(child.process.h, 1);
      if (timedOut != nullptr) *timedOut = true;
    }
  }
  if (::WaitForSingleObject(child.process.h, INFINITE) != WAIT_OBJECT_0) {
    return base::fail("wait: {}", reason(::GetLastError()));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(child.process.h, &code)) return base::fail("wait: {}", reason(::GetLastError()));
  // The 32-bit code passes on as it is: 0xC000013A stays that bit pattern.
  return static_cast<int>(code);
}

// One of the child's streams read by a thread of its own.
struct Pump {
  HANDLE pipe = nullptr;
  std::string* sink = nullptr;
  const output::Writer* tee = nullptr;
  std::atomic<bool> done{false};
  std::atomic<HANDLE> thread{nullptr};  // for cancelling a read that waits on a leftover writer
};

void drain(Pump& p, HANDLE process, size_t maxCapture, std::atomic<bool>& overflowed) {
  HANDLE self = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
    p.thread.store(self);
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(p.pipe, buf, sizeof buf, &n, nullptr) || n == 0) break;
    if (maxCapture > 0 && p.sink->size() + n > maxCapture) {
      overflowed.store(true);
      ::TerminateProcess(process, 1);
      break;
    }
    std::string_view chunk(buf, n);
    p.sink->append(chunk);
    if (p.tee) (*p.tee)(chunk);
  }
  p.done.store(true);
}

// The child has ended: what it wrote is read within a short grace, then a
// read still waiting (on a process it left behind holding the pipe) is
// cancelled, so that process cannot hold us.
void stopPumps(std::vector<std::unique_ptr<Pump>>& pumps) {
  for (int round = 0; round < 20; ++round) {
    if (std::all_of(pumps.begin(), pumps.end(), [](const auto& p) { return p->done.load(); })) return;
    ::Sleep(5);
  }
  for (auto& p : pumps) {
    while (!p->done.load()) {
      if (HANDLE t = p->thread.load()) ::CancelSynchronousIo(t);
      ::Sleep(5);
    }
  }
}

void feed(HANDLE h, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - written, 1 << 20));
    // A child that stops reading only loses the rest of its input.
    if (!::WriteFile(h, text.data() + written, chunk, &n, nullptr)) return;
    written += n;
  }
}

base::Result<Handle> bindStream(Stream s, DWORD which, Pipe* pipe) {
  switch (s) {
    case Stream::inherit: return inheritedStd(which);
    case Stream::discard: return openNull(true);
    case Stream::capture:
    case Stream::tee: break;
  }
  auto p = makePipe();
  if (!p) return std::unexpected(p.error());
  *pipe = std::move(*p);
  return inheritableCopy(pipe->write.h);
}

// Ctrl+C and Ctrl+Break arrive as the interrupt signal, closing the console
// window, logging off and shutting down as the terminate signal; while a
// child owns the console they go to the waiting RunInteractive call.
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;
std::atomic<int> gPendingSignal{0};
std::atomic<HANDLE> gSignalEvent{nullptr};
std::atomic<HANDLE> gHandledEvent{nullptr};

BOOL WINAPI onConsoleEvent(DWORD type) {
  HANDLE ev = gSignalEvent.load();
  if (ev == nullptr) return FALSE;
  int sig = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? kInterrupt : kTerminate;
  int expected = 0;
  gPendingSignal.compare_exchange_strong(expected, sig);
  ::SetEvent(ev);
  if (sig == kTerminate) {
    // Windows ends the program once this returns; give the call the time
    // to kill its child first.
    if (HANDLE handled = gHandledEvent.load()) ::WaitForSingleObject(handled, 3000);
  }
  return TRUE;
}

class SignalSubscription {
 public:
  SignalSubscription()
      : signal_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        handled_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    gPendingSignal.store(0);
    gHandledEvent.store(handled_.h);
    gSignalEvent.store(signal_.h);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
  ~SignalSubscription() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    gSignalEvent.store(nullptr);
    if (handled_.h != nullptr) ::SetEvent(handled_.h);
    gHandledEvent.store(nullptr);
  }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;
  HANDLE event() const { return signal_.h; }

 private:
  Handle signal_;
  Handle handled_;
};

base::Result<void> asWaitResult(const base::Result<int>& status) {
  if (!status) return std::unexpected(status.error());
  if (*status != 0) {
    Outcome o;
    o.status = *status;
    return std::unexpected(ExitError(o));
  }
  return base::ok();
}

}  // namespace

std::optional<std::string> findInPath(const std::string& program, const std::string& pathList) {
  auto found = firstExisting(winargs::lookPathCandidates(program, pathList, envValue(L"PATHEXT")));
  if (!found) return std::nullopt;
  return fullPath(*found);
}

std::optional<std::string> LookPath(const std::string& program) { return findInPath(program, envValue(L"PATH")); }

base::Result<Outcome> Run(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  SpawnRequest req;
  req.dir = opts.dir;
  req.extraEnv = opts.extraEnv;

  Pipe in;
  base::Result<Handle> stdinHandle = base::fail("unset");
  switch (opts.in) {
    case Stdin::inherit: stdinHandle = inheritedStd(STD_INPUT_HANDLE); break;
    case Stdin::null: stdinHandle = openNull(false); break;
    case Stdin::text: {
      auto p = makePipe();
      if (!p) return std::unexpected(p.error());
      in = std::move(*p);
      stdinHandle = inheritableCopy(in.read.h);
      in.read.reset();
      break;
    }
  }
  if (!stdinHandle) return std::unexpected(stdinHandle.error());
  req.stdio[0] = std::move(*stdinHandle);

  std::array<Pipe, 2> pipes;
  const Stream streams[2] = {opts.out, opts.err};
  const DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (size_t i = 0; i < 2; ++i) {
    auto h = bindStream(streams[i], which[i], &pipes[i]);
    if (!h) return std::unexpected(h.error());
    req.stdio[i + 1] = std::move(*h);
    pipes[i].write.reset();
  }

  auto child = spawn(program, args, req);
  if (!child) return std::unexpected(child.error());

  Outcome outcome;
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  std::atomic<bool> overflowed{false};
  std::vector<std::unique_ptr<Pump>> pumps;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 2; ++i) {
    if (pipes[i].read.h == nullptr) continue;
    auto& p = *pumps.emplace_back(std::make_unique<Pump>());
    p.pipe = pipes[i].read.h;
    p.sink = sinks[i];
    if (streams[i] == Stream::tee && opts.tee != nullptr) p.tee = i == 0 ? &opts.tee->out : &opts.tee->err;
    threads.emplace_back(
        [&p, process = child->process.h, max = opts.maxCapture, &overflowed] { drain(p, process, max, overflowed); });
  }
  std::thread feeder;
  if (in.write.h != nullptr) {
    feeder = std::thread([&in, &opts] {
      feed(in.write.h, opts.stdinText);
      in.write.reset();
    });
  }
  auto status = waitExit(*child, opts.timeout, &outcome.timedOut);
  stopPumps(pumps);
  for (auto& t : threads) t.join();
  for (auto& p : pumps) {
    if (HANDLE t = p->thread.load()) ::CloseHandle(t);
  }
  // With the child gone its end of the input pipe is closed, so a write that
  // waited on it fails and the feed ends.
  if (feeder.joinable()) feeder.join();
  if (!status) return std::unexpected(status.error());
  outcome.status = *status;
  outcome.overflowed = overflowed.load();
  return outcome;
}

base::Result<long> Start(const std::string& program, const std::vector<std::string>& args, const Options& opts,
                         StartOutput output) {
  SpawnRequest req;
  req.dir = opts.dir;
  req.extraEnv = opts.extraEnv;
  const bool terminal = output == StartOutput::terminal;
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (size_t i = 0; i < 3; ++i) {
    auto h = (terminal && i != 0) ? inheritedStd(which[i]) : openNull(i != 0);
    if (!h) return std::unexpected(h.error());
    req.stdio[i] = std::move(*h);
  }
  // Its own process group: the console's Ctrl+C must not reach a program
  // that outlives us. Without output for us it gets no console window either.
  req.flags = CREATE_NEW_PROCESS_GROUP | (terminal ? 0 : CREATE_NO_WINDOW);
  auto child = spawn(program, args, req);
  if (!child) return std::unexpected(child.error());
  return static_cast<long>(child->pid);
}

base::Result<void> RunInteractive(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& dir, const std::vector<std::string>& env) {
  SpawnRequest req;
  req.dir = dir;
  req.extraEnv = env;
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (size_t i = 0; i < 3; ++i) {
    auto h = inheritedStd(which[i]);
    if (!h) return std::unexpected(base::wrap(h.error(), "start {}", program));
    req.stdio[i] = std::move(*h);
  }

  SignalSubscription subscription;
  auto child = spawn(program, args, req);
  if (!child) return std::unexpected(base::wrap(child.error(), "start {}", program));

  HANDLE waitOn[2] = {child->process.h, subscription.event()};
  DWORD first = ::WaitForMultipleObjects(subscription.event() != nullptr ? 2 : 1, waitOn, FALSE, INFINITE);
  bool signalled = first == WAIT_OBJECT_0 + 1;
  if (signalled) ::TerminateProcess(child->process.h, 1);  // a child already gone is fine
  auto status = waitExit(*child);
  if (signalled || !status) return asWaitResult(status);
  if (*status != 0) return base::exitSilently(*status);
  return base::ok();
}

bool IsInteractiveTerminal(std::FILE* file) {
  if (file == nullptr) return false;
  int fd = ::_fileno(file);
  if (fd < 0) return false;
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace velk::executil
