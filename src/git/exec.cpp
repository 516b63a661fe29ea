/*
 * Runs git as a child process and folds its exit status and both output streams into one result.
 */
#include "git/exec.h"

#include "base/strings.h"
#include "executil/executil.h"
#include "executil/internal.h"

namespace velk::git {

base::Result<std::string> run(const std::string& dir, const std::vector<std::string>& args) {
  executil::Options opts;
  opts.dir = dir;
  opts.in = executil::Stdin::null;
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::capture;
  auto r = executil::Run("git", args, opts);
  if (!r) return base::fail(r.error());
  std::string combined = std::move(r->out);
  // A newline goes in only where both streams have text and the first lacks one: "a" and "b"
  // become "a\nb", "a\n" and "b" stay "a\nb".
  if (!combined.empty() && !r->err.empty() && combined.back() != '\n') combined += '\n';
  combined += r->err;
  std::string text(base::trimSpace(combined));
  if (r->status == 0 && !r->signaled) return text;
  base::Error err = executil::exitError(*r);
  if (!text.empty()) err.message += ": " + text;
  return base::fail(std::move(err));
}

}  // namespace velk::git
