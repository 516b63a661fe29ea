#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "devenv/docker.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "platform/platform.h"

namespace velk::devenv {
namespace {

// The terminal stays the program's (a start may ask for a password); only
// the request's own complaint is kept, for the error.
base::Result<void> requestStart(const std::string& program, const std::vector<std::string>& args) {
  executil::Options opts;
  opts.err = executil::Stream::capture;
  opts.maxCapture = kDockerAnswerBytes;
  std::string request = base::escapeControls(fmt::format("{} {}", program, base::join(args, " ")));
  auto r = executil::Run(program, args, opts);
  if (!r) return base::fail("docker daemon did not become ready: {}: {}", request, r.error().message);
  if (r->status == 0 && !r->signaled) return base::ok();
  std::string why = executil::ExitError(*r).message;
  if (auto complaint = oneLine(r->err); !complaint.empty()) why += ": " + complaint;
  return base::fail("docker daemon did not become ready: {} failed ({})", request, why);
}

}  // namespace

std::vector<std::string> dockerDesktopExeCandidates() { return {}; }

// Only asks for the start; waitForDocker does the waiting.
base::Result<void> startDockerDaemon() {
  if (platform::IsMacOS()) return requestStart("open", {"-a", "Docker"});
  // A listing that does not come within the limit counts as no such unit.
  executil::Options ask;
  ask.in = executil::Stdin::null;
  ask.out = executil::Stream::capture;
  ask.err = executil::Stream::discard;
  ask.timeout = kDockerAnswerTime;
  ask.maxCapture = kDockerAnswerBytes;
  auto units = executil::Run("systemctl", {"--user", "list-unit-files", "docker-desktop.service"}, ask);
  if (units && !units->timedOut && units->out.find("docker-desktop.service") != std::string::npos)
    return requestStart("systemctl", {"--user", "start", "docker-desktop"});
  return requestStart("systemctl", {"start", "docker"});
}

}  // namespace velk::devenv
