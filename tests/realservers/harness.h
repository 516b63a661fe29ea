#pragma once

// The real development servers, run through the built velk as a developer
// runs them: each app is copied from tests/realservers/apps into a git
// repository of its own, its npm packages come from the cache that
// scripts/install-real-servers fills (npm is kept offline), and every server's
// telemetry and online checks are off, so nothing reaches past loopback.
// Docker is the one stand-in: Compose cannot be installed here.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "loopback.h"
#include "support.h"

namespace velk::test::real {

// The folder scripts/install-real-servers filled (VELK_REAL_SERVERS_CACHE):
// npm's cache with every package the apps' lock files name, and Node 22.
// Fails the test, never skips it, when the folder was not made.
std::string cacheDir();
// The pinned Node 22 from the registry, as a directory holding bin/node.
std::string node22Dir();
// The pinned mise of tools/mise.
std::string miseProgram();

class App {
 public:
  // The app folder tests/realservers/apps/<name> in a fresh git repository,
  // with .halcyra/run-local.json written from runLocalJson.
  App(const std::string& name, const std::string& runLocalJson);

  TempDir dir;
  TempDir home;  // velk's HOME, kept across the runs of one test
  std::string root;
  std::string dockerLog;  // the Docker stand-in's calls
  // Every process velk starts inherits this marker in its environment, so
  // whatever a server leaves behind is found, whoever adopted it.
  std::string marker;

  // The environment velk runs with: the real programs on PATH (the Docker
  // stand-in alone in front of them), npm offline on the cache, telemetry
  // off, the marker; extra on top.
  VelkEnv env(const std::map<std::string, std::string>& extra = {}) const;
};

// The processes whose environment carries the app's marker.
std::vector<pid_t> processesOf(const App& app);

// Polls GET path on 127.0.0.1:port until the answer's status is 200; the
// last answer (or nothing) is returned in `last`.
bool answers200(int port, const std::string& path, std::chrono::seconds timeout, std::string* last = nullptr);

// Waits until nothing of the app runs and nothing listens on the port; what
// is left is reported, then killed so that the next run starts clean.
void expectNothingLeft(const App& app, int port, const std::string& output);

enum class Stop { ctrlC, sigterm, sighup };
const char* stopName(Stop s);

struct Serve {
  std::vector<std::string> args = {"run-local"};
  int port = 0;  // where the page must answer 200
  std::string path = "/";
  std::string bodyHas{};                // text the page must hold ("" for any)
  std::vector<std::string> logLines{};  // lines velk must print, in this order (console prefixes included)
  std::map<std::string, std::string> env{};
  std::chrono::seconds startTimeout = std::chrono::seconds(240);
};

// One run of velk, stopped the given way once the page answers: velk ends by
// that signal (130 for Ctrl+C on its terminal), its output holds the log
// lines in order, and no process of the app and no listener on the port is
// left. Returns velk's output.
std::string serveAndStop(const App& app, const Serve& s, Stop stop);

// serveAndStop for each way of stopping, in turn.
void servesAndStopsEveryWay(const App& app, const Serve& s);

}  // namespace velk::test::real
