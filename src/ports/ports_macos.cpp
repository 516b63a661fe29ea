#include <sys/sysctl.h>
#include <sys/types.h>

#include <string>

#include "base/strings.h"
#include "executil/executil.h"
#include "ports/ports_internal.h"

namespace velk::ports {

base::Result<std::vector<std::string>> lookupListeningPIDs(int port) {
  auto out = executil::RunCapture("", "lsof", {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
  if (!out) {
    // lsof ends with status 1 when nothing matches.
    const auto& e = out.error();
    if (e.kind == base::ErrorKind::exit_status && e.code == 1) return std::vector<std::string>{};
    return base::fail(base::wrap(e, "lsof"));
  }
  return parsePIDLines(*out);
}

std::optional<std::string> processCommandLine(long pid) {
  auto out = executil::RunCapture("", "ps", {"-o", "command=", "-p", std::to_string(pid)});
  if (!out) return std::nullopt;
  std::string line(base::trimSpace(*out));
  if (line.empty()) return std::nullopt;
  return line;
}

bool processIsZombie(long pid) {
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info {};
  size_t size = sizeof info;
  if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return false;
  return info.kp_proc.p_stat == SZOMB;
}

}  // namespace velk::ports
