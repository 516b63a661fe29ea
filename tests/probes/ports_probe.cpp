// Runs the port guard in a process of its own, so tests can drive its
// terminal dialogue and watch its refusals end the process, and the benchmark can time
// one lookup as a whole program.
//
//   velk_ports_probe [--as-nobody] ensure <port>   EnsurePortAvailable, then "ok"
//   velk_ports_probe [--as-nobody] lookup <port>   the PIDs, blank-separated
//   velk_ports_probe time <port> <count>          mean microseconds per lookup
//
// --as-nobody drops to the nobody user first (only as root), so the holders
// of a root process's socket cannot be seen.
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/console.h"
#include "ports/ports.h"

namespace {

constexpr uid_t kNobody = 65534;

bool dropToNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

int lookup(int port) {
  auto pids = velk::ports::PortListeningPIDs(port);
  if (!pids) {
    std::printf("error: %s\n", pids.error().message.c_str());
    return 3;
  }
  std::string line;
  for (const auto& p : *pids) line += (line.empty() ? "" : " ") + p;
  std::printf("%s\n", line.c_str());
  return 0;
}

int timeLookups(int port, int count) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!velk::ports::PortListeningPIDs(port)) return 3;
  }
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", spent.count() / count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--as-nobody") {
    if (!dropToNobody()) {
      std::fprintf(stderr, "cannot become nobody\n");
      return 2;
    }
    ++i;
  }
  if (argc - i < 2) {
    std::fprintf(stderr, "usage: velk_ports_probe [--as-nobody] ensure|lookup|time <port> [count]\n");
    return 2;
  }
  std::string what = argv[i];
  int port = std::atoi(argv[i + 1]);
  if (what == "lookup") return lookup(port);
  if (what == "time" && argc - i >= 3) return timeLookups(port, std::atoi(argv[i + 2]));
  if (what != "ensure") return 2;
  auto io = velk::output::ProcessConsole();
  auto r = velk::ports::EnsurePortAvailable(port, io);
  // A refusal is printed and ends the program as the command framework and
  // main would do it.
  if (!r && r.error().kind == velk::base::ErrorKind::refusal) {
    io.error("{}", r.error().message);
    return r.error().code;
  }
  if (!r) {
    std::printf("error: %s\n", r.error().message.c_str());
    return 3;
  }
  std::printf("ok\n");
  return 0;
}
