// The step that puts a verified download in place of the program: followed
// operation by operation on a model of the folder, and once with real files
// and a real signal in the middle of it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#endif

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cliupdate/update.h"
#include "executil/signals.h"
#include "net/download.h"
#include "support/support.h"

namespace velk::cliupdate {
namespace {

namespace fs = std::filesystem;

const std::string kTarget = "/bin/velk";
const std::string kBackup = "/bin/velk.old";
const std::string kFresh = "/bin/.velk-update-1a2b";

// The folder as names and contents. The running program's file can be
// renamed away but, where the system says so, neither replaced nor removed.
// Every operation is noted with the folder as it left it, and the one with
// the number failAt fails.
struct Folder {
  std::map<std::string, std::string> files;
  RunningFile running = RunningFile::replaceable;
  int failAt = -1;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> steps;

  bool isRunning(const std::string& path) const {
    auto it = files.find(path);
    return running == RunningFile::movableOnly && it != files.end() && it->second == "old";
  }
  base::Result<void> step(const std::string& what, bool possible) {
    bool fails = static_cast<int>(steps.size()) == failAt || !possible;
    steps.emplace_back(what + (fails ? " (fails)" : ""), files);
    if (fails) return base::fail("{}: refused", what);
    return base::ok();
  }
  FileOps ops() {
    return FileOps{
        [this](const std::string& from, const std::string& to) -> base::Result<void> {
          auto r = step("rename " + from + " " + to, files.contains(from) && !isRunning(to));
          if (!r) return r;
          files[to] = files[from];
          files.erase(from);
          steps.back().second = files;
          return base::ok();
        },
        [this](const std::string& existing, const std::string& name) -> base::Result<void> {
          auto r = step("link " + existing + " " + name, files.contains(existing) && !files.contains(name));
          if (!r) return r;
          files[name] = files[existing];
          steps.back().second = files;
          return base::ok();
        },
        [this](const std::string& path) {
          if (!step("remove " + path, files.contains(path) && !isRunning(path))) return;
          files.erase(path);
          steps.back().second = files;
        },
    };
  }
};

// After every operation, whatever comes next (a kill included), the path
// names a whole program, or, only where the system cannot do otherwise, the
// old program and the complete download both still exist beside it.
TEST(ReplaceProgramTest, ThePathNamesAProgramAfterEveryStep) {
  for (RunningFile running : {RunningFile::replaceable, RunningFile::movableOnly}) {
    bool replaceable = running == RunningFile::replaceable;
    for (int failAt = -1; failAt < 5; ++failAt) {
      SCOPED_TRACE(std::string(replaceable ? "replaceable" : "movable only") + ", failing step " +
                   std::to_string(failAt));
      Folder folder{{{kTarget, "old"}, {kFresh, "new"}}, running, failAt, {}};
      auto r = replaceProgram(kFresh, kTarget, running, folder.ops());
      for (const auto& [what, files] : folder.steps) {
        SCOPED_TRACE(what);
        auto at = files.find(kTarget);
        bool whole = at != files.end() && (at->second == "old" || at->second == "new");
        if (replaceable) {
          EXPECT_TRUE(whole);
        } else {
          EXPECT_TRUE(whole || (files.contains(kBackup) && files.contains(kFresh)));
        }
      }
      // A failure keeps the old program at the path, a success puts the new
      // one there; only a backup that could not be removed may stay.
      auto left = folder.files;
      left.erase(kFresh);
      if (r) {
        std::map<std::string, std::string> want{{kTarget, "new"}};
        if (!replaceable || failAt == 3) want[kBackup] = "old";
        EXPECT_EQ(left, want);
      } else {
        EXPECT_EQ(left, (std::map<std::string, std::string>{{kTarget, "old"}}));
      }
    }
  }
}

// The errors name the step that failed; a failed step is never followed by
// one that would touch the program.
TEST(ReplaceProgramTest, FailuresNameTheirStep) {
  struct Case {
    RunningFile running;
    int failAt;
    std::string error;
  } cases[] = {
      {RunningFile::replaceable, 1, "backup current binary: link /bin/velk /bin/velk.old: refused"},
      {RunningFile::replaceable, 2, "install update: rename /bin/.velk-update-1a2b /bin/velk: refused"},
      {RunningFile::movableOnly, 1, "backup current binary: rename /bin/velk /bin/velk.old: refused"},
      {RunningFile::movableOnly, 2, "install update: rename /bin/.velk-update-1a2b /bin/velk: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Folder folder{{{kTarget, "old"}, {kFresh, "new"}}, c.running, c.failAt, {}};
    auto r = replaceProgram(kFresh, kTarget, c.running, folder.ops());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(folder.files, (std::map<std::string, std::string>{{kTarget, "old"}, {kFresh, "new"}}));
  }
}

#ifndef _WIN32
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A real signal in the middle of the replacement waits for it: the program
// ends by that signal with the new program in place and nothing beside it.
TEST(InstallHeldTest, SignalDuringTheReplacementWaitsForIt) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    test::TempDir dir;
    std::string target = dir.path + "/velk";
    std::string fresh = dir.path + "/.velk-update-1a2b";
    test::writeFile(target, "old");
    test::writeFile(fresh, "new");
    EXPECT_EXIT(
        {
          // Default actions, as a program that was not started ignoring them.
          sigset_t set;
          sigemptyset(&set);
          for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
            std::signal(s, SIG_DFL);
            sigaddset(&set, s);
          }
          ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
          FileOps ops = systemFileOps();
          auto link = ops.link;
          ops.link = [&](const std::string& existing, const std::string& name) {
            auto r = link(existing, name);
            std::raise(sig);
            return r;
          };
          net::Downloaded download(fresh, "", 3, std::make_unique<executil::RemoveOnSignal>(fresh));
          (void)installHeld(std::move(download), target, RunningFile::replaceable, ops, nullptr, nullptr);
          std::exit(0);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"velk"});
  }
}
#endif

}  // namespace
}  // namespace velk::cliupdate
