/*
 * Makes sure a TCP port is free before the caller goes on: it looks up the listeners, shows them,
 * asks, kills them and looks again. The system-specific steps are hooks defined per OS, so the
 * order of the steps and the wording live here.
 */
#include "ports/ports.h"

#include "base/strings.h"
#include "executil/prompt.h"
#include "output/console.h"
#include "ports/ports_internal.h"

namespace velk::ports {
namespace {

// Byte by byte up to the line feed, so nothing typed after the answer is
// taken away from whatever reads standard input next.
std::string readAnswerLine() {
  std::string line;
  char c = 0;
  // End of input also ends the loop, so a closed stdin gives an empty line, which counts as no.
  while (readStdinByte(c)) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

}  // namespace

base::Result<std::vector<std::string>> PortListeningPIDs(int port) {
  if (port < 1 || port > 65535) return base::fail("invalid port: {}", port);
  return lookupListeningPIDs(port);
}

base::Result<void> EnsurePortAvailable(int port, const executil::TerminalFacts& terminal, const output::Console& io) {
  auto pids = PortListeningPIDs(port);
  if (!pids) return base::fail(pids.error());
  if (pids->empty()) return base::ok();

  io.warn("Port {} is already in use locally.", port);
  io.info("Process(es) using port {}:", port);
  for (const auto& pid : *pids) describePID(pid, io);

  // Checked after the listeners are shown, so an unattended run's log still tells who holds the
  // port.
  if (!terminal.canPrompt()) return base::refuse(1, "Port {} is in use and stdin is not interactive. Aborting.", port);
  io.question("Kill process(es) and continue? [y/N] ");
  std::string answer(base::trimSpace(base::toLower(readAnswerLine())));
  if (answer != "y" && answer != "yes") return base::refuse(1, "Aborted because port {} is still in use.", port);

  for (const auto& pid : *pids) {
    io.info("Killing PID {}...", pid);
    killPID(pid);
  }
  // killPID returns nothing, so only a fresh lookup can tell whether the listeners are gone.
  auto again = PortListeningPIDs(port);
  if (again && !again->empty()) return base::refuse(1, "Port {} is still in use after kill attempt.", port);
  io.info("Port {} is now available.", port);
  return base::ok();
}

base::Result<void> EnsurePortAvailable(int port, const output::Console& io) {
  return EnsurePortAvailable(port, executil::ProcessTerminalFacts(), io);
}

}  // namespace velk::ports
