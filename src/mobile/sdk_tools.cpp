/*
 * Runs an outside tool within a time and size limit and gives back either its standard output or
 * an error. AskTool checks the timeout first, then the size, then the exit status, so a tool cut
 * off by a limit is reported as such. Timeouts also pass through warnOnce, whose mutex and set are
 * shared by the whole process.
 */
#include "mobile/sdk_tools.h"

#include <mutex>
#include <set>
#include <unordered_set>

#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "output/console.h"

namespace velk::mobile {
namespace {

// The device listing asks many tools at once, from several threads.
void warnOnce(const std::string& commandLine, std::chrono::seconds within, const output::Console& io) {
  static std::mutex mu;
  static std::set<std::string> warned;
  std::lock_guard lock(mu);
  // insert reports false for a command line already in the set, which ends repeats here.
  if (!warned.insert(commandLine).second) return;
  io.warn("{} did not answer within {}", base::escapeControls(commandLine),
          base::durationText(within, base::DurationStyle::compact));
}

}  // namespace

base::Result<std::string> AskTool(const std::string& dir, const std::string& program,
                                  const std::vector<std::string>& args, const output::Console& io,
                                  std::chrono::seconds within) {
  executil::Options opts;
  opts.dir = dir;
  // With null input a tool that prompts reads end of file instead of waiting at the terminal.
  opts.in = executil::Stdin::null;
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::capture;
  opts.timeout = within;
  opts.maxCapture = kToolAnswerBytes;
  auto r = executil::Run(program, args, opts);
  if (!r) return std::unexpected(r.error());
  if (r->timedOut) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    warnOnce(base::join(words, " "), within, io);
    return base::fail("timed out after {}", base::durationText(within, base::DurationStyle::compact));
  }
  if (r->overflowed) return base::fail("answer longer than {} bytes", kToolAnswerBytes);
  if (r->status != 0 || r->signaled) return std::unexpected(executil::CaptureError(*r));
  return std::move(r->out);
}

}  // namespace velk::mobile
