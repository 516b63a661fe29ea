// Interrupting run-local as developers do: Ctrl+C and Ctrl+\ on the
// terminal, an IDE's stop button or a service manager sending terminate,
// a closed SSH session's hangup. Whichever way velk ends, every process it
// started is gone with it, its port is free, and no core file is written.
#ifndef _WIN32
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "loopback.h"
#include "process_watch.h"
#include "support.h"
#include "terminal.h"
#include "velk_alone.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until a process has gone (an orphan init adopted may be a zombie
// for a moment).
bool gone(pid_t pid) { return endsSoon(pid, 5s); }

// Whether the port is free once velk has ended. Where velk can adopt
// orphans it waits for every thread of the tree, so the port is free at once.
// Where the system refuses adoption (qemu's user emulation) a killed process
// that init adopted holds its socket until its last thread has ended, which
// may be a moment after velk is gone.
bool portFreedAfterVelk(int port) {
  static const bool adoption = orphansCanBeAdopted();
  if (adoption) return !listening(port);
  for (int i = 0; i < 500 && listening(port); ++i) std::this_thread::sleep_for(20ms);
  return !listening(port);
}

// The first line of a file once a process has written it whole.
std::string waitForLine(const std::string& file) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readFile(file);
    if (auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

bool hasCoreFile(const std::string& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with("core")) return true;
  return false;
}

// A Hugo site whose server is a stand-in that serves from a child of its
// own, as `next dev` serves from next-server and `artisan serve` from
// `php -S`: the child holds the port, and the stand-in itself dies of a
// signal without stopping it. A stubborn child ignores every signal a
// terminal or a stop button sends, so only a kill ends it.
struct SiteWithAServingChild {
  TempDir dir;
  std::string root, bin, grandchild;
  int port = unusedPort();
  SiteWithAServingChild() {
    root = dir.sub("site");
    bin = dir.sub("bin");
    grandchild = dir.path + "/grandchild.pid";
    gitInit(root);
    writeFile(root + "/.halcyra/run-local.json",
              R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":"web",)"
              R"("techStack":"hugo","ports":{"homepage":)" +
                  std::to_string(port) + "}}");
    writeFile(bin + "/hugo",
              "#!/bin/sh\n"
              "# Stand-in for a development server that serves from a child process:\n"
              "# the child listens on the port given after --port and writes its id.\n"
              "while [ \"$1\" != --port ]; do shift; done\n"
              "trap 'exit 131' QUIT\n"
              "(\n"
              "  [ \"$STUBBORN\" = 1 ] && trap '' INT QUIT TERM HUP\n"
              "  exec python3 -c 'import os, socket, sys, time\n"
              "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "s.bind((\"127.0.0.1\", int(sys.argv[1]))); s.listen()\n"
              "open(sys.argv[2], \"w\").write(\"%d\\n\" % os.getpid())\n"
              "time.sleep(600)' \"$2\" \"$GRANDCHILD\"\n"
              ") &\n"
              "wait\n");
    fs::permissions(bin + "/hugo", fs::perms::owner_all);
  }
  VelkEnv env(bool stubborn) const {
    return {.cwd = root,
            .env = {{"PATH", bin + ":" + fakesDir() + ":" + std::getenv("PATH")},
                    {"GRANDCHILD", grandchild},
                    {"STUBBORN", stubborn ? "1" : "0"}}};
  }
};

struct InterruptCase {
  std::string name;
  int sig;
  bool onTerminal;  // typed on velk's terminal; otherwise sent to velk alone
  bool stubborn;
  // The serving child outlives the stand-in (it ignores the signal, as a
  // background job ignores interrupt and quit), so only velk's adoption of
  // orphans can end it.
  bool adopts;
};

TEST(Interrupts, RunLocalLeavesNoProcessNoListenerAndNoCoreFile) {
  const InterruptCase cases[] = {
      {"terminate sent to velk", SIGTERM, false, false, false},
      {"hangup sent to velk", SIGHUP, false, false, false},
      {"quit sent to velk", SIGQUIT, false, false, true},
      {"interrupt sent to velk", SIGINT, false, false, true},
      {"terminate, a child that ignores it", SIGTERM, false, true, true},
      {"Ctrl+C, a child that ignores it", SIGINT, true, true, true},
      {"Ctrl+\\, a child that ignores it", SIGQUIT, true, true, true},
  };
  // qemu's user emulation lets no process adopt orphans; there the cases
  // that need it cannot be shown.
  const bool adoption = orphansCanBeAdopted();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.adopts && !adoption) continue;
    SiteWithAServingChild site;
    TempDir home;
    int st = -1;
    std::string out;
    if (c.onTerminal) {
      TerminalVelk velk({"run-local"}, site.env(c.stubborn));
      pid_t child = static_cast<pid_t>(std::atol(waitForLine(site.grandchild).c_str()));
      ASSERT_GT(child, 0) << velk.output();
      ASSERT_TRUE(listening(site.port));
      velk.type(c.sig == SIGINT ? "\x03" : "\x1c");
      EXPECT_EQ(velk.wait(), 128 + c.sig) << velk.output();
      EXPECT_TRUE(gone(child)) << "the serving child outlived velk";
    } else {
      std::string log = site.dir.path + "/velk.out";
      pid_t velk = startVelkInAGroupOfItsOwn({"run-local"}, site.env(c.stubborn), home.path, log, {.coreFiles = true});
      pid_t child = static_cast<pid_t>(std::atol(waitForLine(site.grandchild).c_str()));
      ASSERT_GT(child, 0) << readFile(log);
      ASSERT_TRUE(listening(site.port));
      ::kill(velk, c.sig);
      st = waitForVelk(velk);
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << "velk ends by the signal it was sent: " << st;
      EXPECT_FALSE(WIFSIGNALED(st) && WCOREDUMP(st)) << "velk dumped core";
      EXPECT_TRUE(gone(child)) << "the serving child outlived velk:\n" << readFile(log);
      ::kill(child, SIGKILL);
    }
    EXPECT_TRUE(portFreedAfterVelk(site.port)) << "the port is still taken";
    EXPECT_FALSE(hasCoreFile(site.root)) << "a core file holds velk's memory";
  }
}

// The same with real npm in front of a real node server that serves from a
// child and, like `next dev`, leaves on terminate without stopping it.
TEST(Interrupts, RealNpmServerTreeIsGoneAndTheNextRunServes) {
  TempDir dir;
  std::string root = dir.sub("site");
  gitInit(root);
  int port = unusedPort();
  writeFile(root + "/.halcyra/run-local.json",
            R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":"web",)"
            R"("techStack":"nextjs","ports":{"web":)" +
                std::to_string(port) + "}}");
  writeFile(root + "/package.json", R"({"name":"site","version":"1.0.0","private":true,)"
                                    R"("scripts":{"dev":"node server.js"}})");
  writeFile(root + "/server.js",
            "const port = process.argv[process.argv.indexOf('--port') + 1];\n"
            "const child = require('child_process').spawn(process.execPath, ['child.js', port],\n"
            "                                             {stdio: 'inherit'});\n"
            "require('fs').writeFileSync('child.pid', child.pid + '\\n');\n"
            "for (const s of ['SIGTERM', 'SIGHUP']) process.on(s, () => process.exit(0));\n");
  writeFile(root + "/child.js",
            "const port = Number(process.argv[2]);\n"
            "require('http').createServer((q, s) => s.end('hello'))\n"
            "  .listen(port, '127.0.0.1', () => console.log('ready on ' + port));\n");
  // npm stays off the network; with no dependencies its install is quick.
  VelkEnv env{.cwd = root,
              .env = {{"PATH", fakesDir() + ":" + std::getenv("PATH")},
                      {"npm_config_offline", "true"},
                      {"npm_config_update_notifier", "false"},
                      {"npm_config_fund", "false"},
                      {"npm_config_audit", "false"}}};
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir home;
    std::string log = dir.path + "/velk.out";
    fs::remove(root + "/child.pid");
    pid_t velk = startVelkInAGroupOfItsOwn({"run-local"}, env, home.path, log);
    pid_t child = static_cast<pid_t>(std::atol(waitForLine(root + "/child.pid").c_str()));
    ASSERT_GT(child, 0) << readFile(log);
    for (int i = 0; i < 3000 && !listening(port); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(listening(port)) << readFile(log);
    ::kill(velk, sig);
    int st = waitForVelk(velk);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st << "\n" << readFile(log);
    EXPECT_TRUE(gone(child)) << "the server's child outlived velk";
    ::kill(child, SIGKILL);
    EXPECT_TRUE(portFreedAfterVelk(port)) << "the port is still taken";
  }
  // The port is free for the next run, which serves as before.
  TerminalVelk next({"run-local"}, env);
  ASSERT_TRUE(next.waitFor("ready on " + std::to_string(port))) << next.output();
  next.interrupt();
  EXPECT_EQ(next.wait(), 128 + SIGINT) << next.output();
  EXPECT_TRUE(portFreedAfterVelk(port));
}

}  // namespace
}  // namespace velk::test
#endif
