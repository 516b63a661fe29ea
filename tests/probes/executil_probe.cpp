// Runs its arguments through RunInteractive so tests can watch, from outside,
// what the call does to a whole process: exit statuses passed on, signals
// caught while the child runs, handlers put back afterwards.
//
//   velk_executil_probe [--raise-after] program [args...]
//
// Prints "ok" or the returned error on stdout and exits 0, or, as main does,
// exits silently with the status of a child that failed; with --raise-after
// it then sends itself SIGTERM, which ends it only if the previous handling
// was restored.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "executil/executil.h"

int main(int argc, char** argv) {
  int first = 1;
  bool raiseAfter = false;
  if (argc > first && std::strcmp(argv[first], "--raise-after") == 0) {
    raiseAfter = true;
    ++first;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: velk_executil_probe [--raise-after] program [args...]\n");
    return 64;
  }
  std::vector<std::string> args(argv + first + 1, argv + argc);
  auto r = velk::executil::RunInteractive(argv[first], args, "", {});
  // As main does: a failed child's status becomes the program's, silently.
  if (!r && r.error().kind == velk::base::ErrorKind::silent_exit) return r.error().code;
  std::printf("%s\n", r ? "ok" : r.error().message.c_str());
  std::fflush(stdout);
  if (raiseAfter) std::raise(SIGTERM);
  return 0;
}
