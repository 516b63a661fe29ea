/*
 * Drives the docker command line: brings the engine up, runs Compose up and down, and clears
 * containers that hold a port Compose wants. Questions with captured answers go through
 * runDockerQuestion, which bounds their time and output, and askDocker turns the outcome into text
 * or an error. EnsureDockerRunning probes, asks for a start and then polls. DockerComposeUp
 * repeats runDockerComposeUp, reads the port out of its stderr, finds the holders and removes them
 * after consent. The Compose functions do not probe the engine themselves, so EnsureDockerRunning
 * belongs before them.
 */
#include "devenv/docker.h"

#include <charconv>
#include <filesystem>
#include <regex>
#include <system_error>
#include <thread>

#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "executil/prompt.h"
#include "output/console.h"

namespace velk::devenv {
namespace fs = std::filesystem;
namespace {

// Counts the calls of compose up, the first one included.
constexpr int kComposeAttempts = 5;
constexpr auto kEngineStartAllowance = std::chrono::seconds(120);

// The time limit, like a signal that ends this program, ends docker with
// whatever it started, so no hung question outlives the command.
base::Result<executil::Outcome> runDockerQuestion(const std::vector<std::string>& args,
                                                  std::chrono::milliseconds within) {
  executil::Options opts;
  // With no input, a docker that asks something reads end of file instead of waiting on the
  // terminal.
  opts.in = executil::Stdin::null;
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::capture;
  opts.timeout = within;
  opts.maxCapture = kDockerAnswerBytes;
  return executil::Run("docker", args, opts);
}

std::string didNotAnswer(const std::vector<std::string>& args, std::chrono::milliseconds within) {
  return fmt::format("docker {} did not answer within {}", base::escapeControls(base::join(args, " ")),
                     base::durationText(within, base::DurationStyle::compact));
}

enum class Probe { ready, down, silent };

// The timeout is tested first so that a hung engine is told apart from one that is down, since
// only the latter is worth a start request. A docker that could not run, exited with an error,
// died on a signal or wrote past the capture limit counts as down.
Probe probeDocker() {
  auto r = runDockerQuestion({"info"}, kDockerAnswerTime);
  if (r && r->timedOut) return Probe::silent;
  if (!r || r->status != 0 || r->signaled || r->overflowed) return Probe::down;
  return Probe::ready;
}

// Only "does not exist" makes a compose file absent; a file that cannot be
// examined may still be there, so the stop step runs.
bool composeFileMayExist(const std::string& path) {
  // Passing ec keeps status() from throwing. The file type alone gives the answer, because an
  // examination that fails reports a type other than not_found.
  std::error_code ec;
  auto st = fs::status(base::fsPath(path), ec);
  return st.type() != fs::file_type::not_found;
}

// Compose failed for a reason other than a conflict we can resolve: its own
// messages are on the terminal already, so its status is passed on.
base::Result<void> endWithComposeFailure(const base::Result<void>& failure) {
  if (failure.error().kind == base::ErrorKind::exit_status) return base::exitSilently(failure.error().code);
  return failure;
}

// Debian's docker.io comes without the Compose plugin, and the docker
// command's own answer to a Compose call then names an unknown flag, not
// what is missing. Asked once, before the first Compose call.
base::Result<void> requireCompose() {
  // Remembered for the life of the process, and only on success, so a failed check is made again
  // by the next call.
  static bool present = false;
  if (present) return base::ok();
  auto r = askDocker({"compose", "version"});
  if (!r)
    return base::refuse(1,
                        "Docker Compose is missing: `docker compose version` failed ({}). Install Docker's Compose "
                        "plugin (the docker-compose-plugin package from Docker's apt repository, or Docker Desktop, "
                        "which includes it), then run again.",
                        oneLine(r.error().message));
  present = true;
  return base::ok();
}

}  // namespace

std::string oneLine(std::string_view text) { return base::escapeControls(base::join(splitLines(text), " ")); }

// Unlike composeFileMayExist, this counts a path that cannot be examined as absent, since a caller
// wants a file it can run.
bool isExistingFile(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(base::fsPath(path), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// An empty string means that no candidate exists; when several do, the order of the candidates
// decides.
std::string resolveDockerDesktopExe() {
  for (const auto& candidate : dockerDesktopExeCandidates())
    if (isExistingFile(candidate)) return candidate;
  return "";
}

base::Result<std::string> askDocker(const std::vector<std::string>& args, std::chrono::milliseconds within) {
  auto r = runDockerQuestion(args, within);
  if (!r) return std::unexpected(r.error());
  // A docker ended for its time limit may also carry a signal or a status, so timedOut is tested
  // before them to name the real cause. An answer past the size limit is refused even when docker
  // exited with 0, because a shortened list would read as a complete one.
  if (r->timedOut) return base::fail("{}", didNotAnswer(args, within));
  if (r->overflowed) return base::fail("docker {}: answer longer than {} bytes", args.front(), kDockerAnswerBytes);
  if (r->status != 0 || r->signaled) return std::unexpected(executil::CaptureError(*r));
  return std::move(r->out);
}

base::Result<void> EnsureDockerRunning(const output::Console& io) {
  // Without this check a missing program would count as down in probeDocker and lead to a start
  // request that cannot help.
  if (!executil::LookPath("docker")) return base::refuse(1, "Required tool 'docker' was not found.");
  auto first = probeDocker();
  if (first == Probe::ready) {
    io.info("Docker socket reachable");
    return base::ok();
  }
  // An engine that takes the connection but does not answer is running and
  // hung: starting it again would not help, and waiting would hide why.
  if (first == Probe::silent) return base::fail("{}", didNotAnswer({"info"}, kDockerAnswerTime));
  io.info("Starting Docker...");
  if (auto r = startDockerDaemon(); !r) return r;
  return waitForDocker(kEngineStartAllowance, io);
}

base::Result<void> waitForDocker(std::chrono::seconds allowed, const output::Console& io) {
  // The steady clock is not moved by changes of the system time. The deadline is looked at before
  // each probe, so one begun at 119 of 120 seconds still runs to its end, and a ready answer then
  // counts.
  auto deadline = std::chrono::steady_clock::now() + allowed;
  int failed = 0;
  bool warnedSilent = false;
  while (std::chrono::steady_clock::now() < deadline) {
    auto probe = probeDocker();
    if (probe == Probe::ready) {
      io.info("Docker is ready");
      return base::ok();
    }
    // An engine still starting may keep a probe waiting; it counts as one
    // that failed, and the deadline still holds.
    if (probe == Probe::silent && !warnedSilent) {
      io.warn("{}", didNotAnswer({"info"}, kDockerAnswerTime));
      warnedSilent = true;
    }
    ++failed;
    // Printed on failures 1, 10, 20 and so on, so a long wait shows progress without a line for
    // every probe.
    if (failed == 1 || failed % 10 == 0) io.info("Waiting for Docker socket...");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return base::fail("docker daemon did not become ready");
}

base::Result<void> DockerComposeDown(const std::string& root) {
  // Only when both files are known to be absent does this return early, so a project without them
  // never needs the Compose plugin.
  if (!composeFileMayExist(base::joinPath({root, "docker-compose.yml"})) &&
      !composeFileMayExist(base::joinPath({root, "compose.yml"})))
    return base::ok();
  if (auto r = requireCompose(); !r) return r;
  return executil::RunInteractive("docker", {"compose", "down", "--remove-orphans"}, root, {});
}

ComposeUpResult runDockerComposeUp(const std::string& root, const output::Console& io) {
  executil::Options opts;
  opts.dir = root;
  opts.in = executil::Stdin::null;
  // Compose's messages are shown to the user and also kept, since parseDockerPortConflict needs
  // the text afterwards.
  opts.err = executil::Stream::tee;
  opts.tee = &io;
  auto out = executil::Run("docker", {"compose", "up", "-d", "--wait"}, opts);
  // A docker that could not be run leaves stderrText empty, so DockerComposeUp finds no port in it
  // and passes this error on.
  if (!out) return {"", std::unexpected(out.error())};
  if (out->status != 0) return {out->err, std::unexpected(executil::ExitError(*out))};
  return {out->err, base::ok()};
}

std::optional<int> parseDockerPortConflict(std::string_view text) {
  static const std::regex pattern("Bind for .+:(\\d+) failed: port is already allocated");
  // Line by line: the pattern never spans lines, and Compose may write a lot.
  for (const auto& line : base::splitLines(text)) {
    std::smatch m;
    if (!std::regex_search(line, m, pattern)) continue;
    std::string digits = m[1].str();
    int port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Digits too large for an int, such as 99999999999, end the search without a port; later lines
    // are not tried.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return port;
  }
  return std::nullopt;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (const auto& line : base::split(base::trimSpace(text), '\n')) {
    auto t = base::trimSpace(line);
    // Dropping blank lines turns an empty answer into an empty vector, which containersUsingPort
    // relies on to choose its fallback.
    if (!t.empty()) lines.emplace_back(t);
  }
  return lines;
}

// Docker's own publish filter is asked first. The search through the listed ports follows only
// when that answer is empty; an error is returned at once.
base::Result<std::vector<std::string>> containersUsingPort(int port) {
  auto out = askDocker({"ps", "--filter", fmt::format("publish={}", port), "--format", "{{.Names}}"});
  if (!out) return std::unexpected(out.error());
  auto names = splitLines(*out);
  if (!names.empty()) return names;
  return containersUsingPortFromPS(port);
}

base::Result<std::vector<std::string>> containersUsingPortFromPS(int port) {
  auto out = askDocker({"ps", "--format", "{{.Names}}\t{{.Ports}}"});
  if (!out) return std::unexpected(out.error());
  std::string needle = fmt::format(":{}", port);
  std::vector<std::string> names;
  for (const auto& line : base::split(base::trimSpace(*out), '\n')) {
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (line.find(needle, tab + 1) != std::string::npos) names.push_back(line.substr(0, tab));
  }
  return names;
}

base::Result<void> removeDockerContainers(const std::vector<std::string>& names, const output::Console& io) {
  // Stops at the first failure, and containers removed before it stay removed.
  for (const auto& name : names) {
    io.info("Removing container {}...", name);
    if (auto r = askDocker({"rm", "-f", name}, kDockerRemoveTime); !r)
      return std::unexpected(base::wrap(r.error(), "remove container {}", name));
  }
  return base::ok();
}

base::Result<void> DockerComposeUp(const std::string& root, const executil::TerminalFacts& terminal,
                                   const output::Console& io) {
  if (auto r = requireCompose(); !r) return r;
  // A round deals with the first port named in Compose's output. A project that clashes on 5432
  // and 6379 may thus need three calls: two that fail, each followed by a removal, and one that
  // succeeds.
  for (int attempt = 1; attempt <= kComposeAttempts; ++attempt) {
    auto up = runDockerComposeUp(root, io);
    if (up.result) return base::ok();
    auto port = parseDockerPortConflict(up.stderrText);
    if (!port) return endWithComposeFailure(up.result);
    auto names = containersUsingPort(*port);
    if (!names) return std::unexpected(names.error());
    // A port that no running container holds, for instance one taken by another program, cannot be
    // freed here, so a retry would meet the same conflict.
    if (names->empty()) {
      io.warn("Port {} is already allocated, but no running Docker container was found.", *port);
      return endWithComposeFailure(up.result);
    }
    io.warn("Port {} is already in use by Docker container(s): {}", *port, base::join(*names, ", "));
    // Removal needs a person's consent, so without a terminal to ask on, the command ends here and
    // the containers are left alone.
    if (!terminal.canPrompt())
      return base::refuse(1, "Port {} is in use and stdin is not interactive. Aborting.", *port);
    auto yes = executil::PromptYesNo(io, 0, "Remove container(s) and retry");
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) return base::refuse(1, "Aborted because port {} is still in use.", *port);
    if (auto r = removeDockerContainers(*names, io); !r) return r;
    io.info("Retrying Docker Compose...");
  }
  return base::fail("docker compose up failed after {} port-conflict retries", kComposeAttempts);
}

}  // namespace velk::devenv
