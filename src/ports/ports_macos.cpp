#include <initializer_list>
#include <string>

#include "base/file.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "ports/ports_internal.h"

namespace velk::ports {
namespace {

// lsof sits in /usr/sbin on macOS, which the PATH an IDE or a git hook hands
// down often leaves out; the system's folders come first, the search path
// last.
std::string systemTool(std::initializer_list<const char*> paths, const char* name) {
  for (const char* p : paths)
    if (base::fileExists(p)) return p;
  return name;
}

}  // namespace

base::Result<std::vector<std::string>> lookupListeningPIDs(int port) {
  auto out = executil::RunCapture(systemTool({"/usr/sbin/lsof", "/usr/bin/lsof"}, "lsof"),
                                  {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"}, "");
  if (!out) {
    // lsof ends with status 1 when nothing matches.
    const auto& e = out.error();
    if (e.kind == base::ErrorKind::exit_status && e.code == 1) return std::vector<std::string>{};
    return base::fail(base::wrap(e, "lsof"));
  }
  return parsePIDLines(*out);
}

std::optional<std::string> processCommandLine(long pid) {
  auto out = executil::RunCapture(systemTool({"/bin/ps"}, "ps"), {"-o", "command=", "-p", std::to_string(pid)}, "");
  if (!out) return std::nullopt;
  std::string line(base::trimSpace(*out));
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace velk::ports
