/*
 * Starts git through executil and shapes the outcome for different callers. Run and RunList share
 * one way of starting git and one form of error, and differ in what they return on success;
 * Capture and RunWith hand the call straight to executil.
 */
#include "gitrun/gitrun.h"

#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"

namespace velk::gitrun {

namespace {

// A git that exits with a nonzero status still comes back as an outcome, not an error, so callers
// must test it with succeeded.
base::Result<executil::Outcome> runGit(const std::string& dir, const std::vector<std::string>& args) {
  executil::Options opts;
  opts.dir = dir;
  opts.in = executil::Stdin::null;
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::capture;
  return executil::Run("git", args, opts);
}

std::string combinedText(const executil::Outcome& r) {
  std::string combined = r.out;
  if (!combined.empty() && !r.err.empty() && combined.back() != '\n') combined += '\n';
  combined += r.err;
  return std::string(base::trimSpace(combined));
}

base::Error failure(const executil::Outcome& r, const std::string& text) {
  base::Error err = executil::ExitError(r);
  if (!text.empty()) err.message += ": " + text;
  return err;
}

// Status alone isn't enough: a child ended by a signal is a failure even if its status reads 0.
bool succeeded(const executil::Outcome& r) { return r.status == 0 && !r.signaled; }

}  // namespace

base::Result<std::string> Run(const std::string& dir, const std::vector<std::string>& args) {
  auto r = runGit(dir, args);
  if (!r) return base::fail(r.error());
  std::string text = combinedText(*r);
  if (succeeded(*r)) return text;
  return base::fail(failure(*r, text));
}

base::Result<std::vector<std::string>> RunList(const std::string& dir, const std::vector<std::string>& args) {
  auto r = runGit(dir, args);
  if (!r) return base::fail(r.error());
  // Standard error is used only for the failure text; on success it is dropped, so a warning from
  // git can't turn up as a name.
  if (!succeeded(*r)) return base::fail(failure(*r, combinedText(*r)));
  return SplitNul(r->out);
}

base::Result<std::string> Capture(const std::string& dir, const std::vector<std::string>& args) {
  return executil::RunCapture("git", args, dir);
}

base::Result<executil::Outcome> RunWith(const std::vector<std::string>& args, const executil::Options& opts) {
  return executil::Run("git", args, opts);
}

// Copies each name, so the result doesn't depend on the listing's buffer: "a\0\0b\0" gives "a" and
// "b".
std::vector<std::string> SplitNul(std::string_view listing) {
  std::vector<std::string> names;
  ForEachName(listing, [&names](std::string_view name) { names.emplace_back(name); });
  return names;
}

}  // namespace velk::gitrun
