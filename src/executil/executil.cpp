/*
 * Holds the parts of child handling that don't depend on how a process is started: merging
 * environments, wording outcomes as errors, and a capturing wrapper around Run. ExitText supplies
 * the wording, ExitError adds the kind and status, and CaptureError appends stderr, so the three
 * messages share one beginning.
 */
#include <csignal>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "executil/internal.h"

namespace velk::executil {
namespace {

std::string envKey(std::string_view entry, EnvKeys keys) {
  // Windows keeps per-drive directories in names that start with '=' ("=C:").
  size_t eq = entry.find('=', entry.empty() ? 0 : 1);
  // An entry without a separator is its own key.
  std::string_view key = eq == std::string_view::npos ? entry : entry.substr(0, eq);
  return keys == EnvKeys::caseInsensitive ? base::toLower(key) : std::string(key);
}

std::string signalName(int sig) {
  switch (sig) {
#ifdef SIGHUP
    case SIGHUP: return "hangup";
#endif
    case SIGINT: return "interrupt";
#ifdef SIGQUIT
    case SIGQUIT: return "quit";
#endif
    case SIGILL: return "illegal instruction";
    case SIGABRT: return "aborted";
    case SIGFPE: return "floating point exception";
#ifdef SIGKILL
    case SIGKILL: return "killed";
#endif
    case SIGSEGV: return "segmentation fault";
#ifdef SIGPIPE
    case SIGPIPE: return "broken pipe";
#endif
#ifdef SIGALRM
    case SIGALRM: return "alarm clock";
#endif
    case SIGTERM: return "terminated";
    default: return fmt::format("signal {}", sig);
  }
}

}  // namespace

// The last entry for a name wins and keeps its own place: A=1, B=2 merged with A=3 gives B=2, A=3.
// Entries that aren't pairs are kept, duplicates too, unless empty.
std::vector<std::string> mergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra,
                                  EnvKeys keys) {
  std::vector<std::string> all = base;
  all.insert(all.end(), extra.begin(), extra.end());
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < all.size(); ++i) {
    // Records the highest index for each key; the second pass must use the same pair test and key,
    // or it would drop the wrong entries.
    if (all[i].find('=', 1) != std::string::npos) last[envKey(all[i], keys)] = i;
  }
  std::vector<std::string> out;
  out.reserve(last.size());
  for (size_t i = 0; i < all.size(); ++i) {
    bool isPair = all[i].find('=', 1) != std::string::npos;
    if (isPair && last[envKey(all[i], keys)] != i) continue;
    if (!isPair && all[i].empty()) continue;
    out.push_back(all[i]);
  }
  return out;
}

base::Error notFoundOnPath(const std::string& program) {
  return base::Error{fmt::format("exec: {}: executable file not found in $PATH", base::quote(program)),
                     base::ErrorKind::not_found};
}

std::string ExitText(const Outcome& outcome) {
  // A signaled status is 128+N, so 137 becomes signal 9, "signal: killed". A child that itself
  // exits with 137 isn't signaled and reads "exit status 137".
  if (outcome.signaled) return "signal: " + signalName(outcome.status - 128);
#ifdef _WIN32
  // Windows exit codes are 32-bit unsigned values (0xC000013A and the like).
  return fmt::format("exit status {}", static_cast<std::uint32_t>(outcome.status));
#else
  return fmt::format("exit status {}", outcome.status);
#endif
}

base::Error ExitError(const Outcome& outcome) {
  return base::Error{ExitText(outcome), base::ErrorKind::exit_status, outcome.status};
}

base::Error CaptureError(const Outcome& outcome) {
  // The captured stderr goes in unchanged, trailing newline included.
  base::Error e = ExitError(outcome);
  e.message += ": " + outcome.err;
  return e;
}

base::Result<std::string> RunCapture(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& dir) {
  // Neither timeout nor maxCapture is set, so a hanging child holds the caller and its output is
  // kept in full.
  Options opts;
  opts.dir = dir;
  opts.in = Stdin::null;
  opts.out = Stream::capture;
  opts.err = Stream::capture;
  auto r = Run(program, args, opts);
  // A child that couldn't be started keeps Run's own error, including its not_found kind.
  if (!r) return std::unexpected(r.error());
  if (r->status != 0 || r->signaled) return std::unexpected(CaptureError(*r));
  // On success the captured stderr is dropped.
  return std::move(r->out);
}

}  // namespace velk::executil
