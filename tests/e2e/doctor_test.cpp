// `velk doctor` and `velk bootstrap` in real git repositories, with a PATH
// that holds exactly the tools a case says are installed.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "console_lines.h"
#include "doctor_lines.h"
#include "platform/platform.h"
#include "process_watch.h"
#include "support.h"

namespace velk::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This line carries the command that installs sops, so it differs from what doctorMissing gives
// for other tools. The bytes are UTF-8 for a cross mark, and the space after \x8C ends the hex
// escape.
const std::string kSopsMissing = "  \xE2\x9D\x8C sops (missing \u2014 run: velk tools ensure-sops)\n";

// The arguments are pasted in unescaped, and extra lands just before the closing brace, so a
// non-empty extra must start with its own comma. With extra = ,"mobile":{"hasIos":true} the text
// ends in "ports":{"web":3000},"mobile":{"hasIos":true}}.
std::string json(const std::string& stack, const std::string& category, const std::string& extra = "") {
  return R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":")" + category +
         R"(","techStack":")" + stack + R"(","ports":{"web":3000})" + extra + "}";
}

// A git repository with its run-local.json, and a bin directory that
// becomes the whole PATH: git, plus stand-ins named as the case asks.
struct Machine {
  TempDir dir;
  TempDir bin;
  TempDir scratch;
  TempDir home;
  std::string root;
  std::string log;

  explicit Machine(const std::string& runLocalJson) {
    root = dir.sub("repo");
    gitInit(root);
    writeFile(root + "/.halcyra/run-local.json", runLocalJson);
    log = scratch.path + "/calls.log";
    writeFile(log, "");
    // The real git is linked in because velk has to recognise the repository. LookPath must find
    // it, as its result is dereferenced directly.
    fs::create_symlink(*executil::LookPath("git"), bin.path + "/git");
  }
  void install(const std::vector<std::string>& tools) const {
    for (const auto& t : tools) {
      std::string target = fakesDir() + "/tool-standin";
      if (t == "docker") target = fakesDir() + "/docker";
      if (t == "sops") target = fakesDir() + "/sops-bin/sops";
      fs::create_symlink(target, bin.path + "/" + t);
    }
  }
  Run velk(const std::string& command, std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {
        {"PATH", bin.path},
        {"VELK_FAKE_LOG", log},
        {"VELK_FAKE_STATE", scratch.path},
    };
    // A case's own entries replace the defaults above when the key is the same, and are added
    // otherwise.
    for (auto& [k, v] : extra) e[k] = v;
    return runVelk({command}, {.cwd = root, .home = home.path, .env = e});
  }
  std::string calls() const { return readFile(log); }
  // The copy lies under the test's own home directory, so a sops managed for the real user plays
  // no part.
  std::string managedSops() const { return userDataDir(home.path) + "/velk/tools/sops"; }
};

// xcrun is looked for on macOS only.
std::string onMac(const std::string& line) { return platform::IsMacOS() ? line : ""; }

const std::string kPlatform = kInfo + "Platform: " + platform::Name() + "\n";

// The lines every repository gets when all is there: git, docker, sops
// (found in bin), then the version managers of this system.
std::string commonLines(const std::string& bin) {
  // For sops the path is printed instead of the bare name, which is why the caller has to pass its
  // bin directory.
  return doctorOK("git") + doctorOK("docker") + "  \xE2\x9C\x85 sops (" + bin + "/sops)\n" + doctorOK("mise") +
         doctorOK("asdf");
}

// Each case compares the whole report, so an extra, missing or misplaced line fails. In these
// cases the chrome line comes with category "app" and not with the stack: "apps" and "web" get
// none even with google-chrome installed.
TEST(Doctor, ChecksWhatTheStackNeedsInOrder) {
  struct Case {
    std::string name;
    std::string json;
    std::vector<std::string> installed;
    std::string stackLines;
  };
  // These are installed in every case, which keeps the common lines constant and leaves only
  // stackLines to vary.
  const std::vector<std::string> base = {"docker", "sops", "mise", "asdf"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  const std::string mobile = R"(,"mobile":{"hasIos":true,"hasAndroid":true})";
  for (const auto& c : std::vector<Case>{
           {"flutter app with iOS and Android", json("flutter", "app", mobile),
            with({"flutter", "google-chrome", "adb", "xcrun"}),
            doctorOK("flutter") + doctorOK("chrome") + onMac(doctorOK("xcrun")) + doctorOK("adb")},
           {"flutter app, tools missing", json("flutter", "app", mobile), with({}),
            doctorMissing("flutter") + doctorMissing("chrome") + onMac(doctorMissing("xcrun")) + doctorMissing("adb")},
           {"iOS only: an xcrun line on macOS alone", json("flutter", "apps", R"(,"mobile":{"hasIos":true})"),
            with({"flutter", "xcrun"}), doctorOK("flutter") + onMac(doctorOK("xcrun"))},
           {"nextjs web", json("nextjs", "web"), with({"node", "npm", "google-chrome"}),
            doctorOK("node") + doctorOK("npm")},
           {"nestjs app", json("nestjs", "app"), with({"node"}),
            doctorOK("node") + doctorMissing("npm") + doctorMissing("chrome")},
           {"expo of category apps", json("react-native-expo", "apps", R"(,"mobile":{"hasAndroid":true})"),
            with({"node", "npm", "google-chrome", "adb"}), doctorOK("node") + doctorOK("npm") + doctorOK("adb")},
           {"astro", json("astro", "web"), with({"node", "npm", "hugo"}), ""},
           {"hugo", json("hugo", "web"), with({"hugo"}), doctorOK("hugo")},
           {"fastapi", json("fastapi", "backend"), with({}), doctorMissing("python3")},
           {"laravel", json("laravel", "backend"), with({"php"}), doctorOK("php")},
       }) {
    SCOPED_TRACE(c.name);
    // A new Machine for each case keeps the links and the call log of one case out of the next.
    Machine m(c.json);
    m.install(c.installed);
    auto r = m.velk("doctor");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPlatform + commonLines(m.bin.path) + c.stackLines);
    EXPECT_EQ(m.calls(), "");  // looked for, never run
  }
}

// Missing tools are reported but do not change the exit status. Here git is the only program on
// PATH, and the nextjs app still gets its node, npm and chrome lines.
TEST(Doctor, NothingInstalledStillSucceeds) {
  Machine m(json("nextjs", "app"));
  auto r = m.velk("doctor");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kPlatform + doctorOK("git") + doctorMissing("docker") + kSopsMissing + doctorMissing("mise") +
                       doctorMissing("asdf") + doctorMissing("node") + doctorMissing("npm") + doctorMissing("chrome"));
}

// The three runs share one Machine and build on each other: first a managed file that cannot be
// executed, then the same file made executable, then a second sops on PATH.
TEST(Doctor, SopsOnPathWinsOverTheManagedCopy) {
  Machine m(json("astro", "web"));
  writeFile(m.managedSops(), "#!/bin/sh\n");
  // Not executable yet: a copy that cannot run is no sops.
  auto cannotRun = m.velk("doctor");
  EXPECT_NE(cannotRun.err.find("  \xE2\x9D\x8C sops (missing \u2014 run: velk tools ensure-sops)\n"), std::string::npos)
      << cannotRun.err;
  // perm_options::add keeps the bits the file already has and adds the owner's, so only the
  // ability to run it is new.
  std::filesystem::permissions(m.managedSops(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  auto managedOnly = m.velk("doctor");
  EXPECT_NE(managedOnly.err.find("  \xE2\x9C\x85 sops (" + m.managedSops() + ")\n"), std::string::npos)
      << managedOnly.err;
  // The managed copy stays in place and usable, so the bin path in the next report can only come
  // from PATH being preferred.
  m.install({"sops"});
  auto both = m.velk("doctor");
  EXPECT_NE(both.err.find("  \xE2\x9C\x85 sops (" + m.bin.path + "/sops)\n"), std::string::npos) << both.err;
}

TEST(Doctor, RunsTheToolVersionBootstrapOnlyWithToolVersions) {
  Machine m(json("hugo", "web"));
  m.install({"mise", "hugo"});
  auto without = m.velk("doctor");
  EXPECT_EQ(without.status, 0);
  EXPECT_EQ(without.err.find("Running tool version bootstrap check..."), std::string::npos) << without.err;
  // Without the file doctor stays silent, whereas bootstrap warns that no .tool-versions was
  // found.
  EXPECT_EQ(without.err.find(kWarn), std::string::npos) << without.err;
  // The same log serves the second run too. It has to be empty here for the exact comparison at
  // the end to show that run's calls alone.
  EXPECT_EQ(m.calls(), "");

  writeFile(m.root + "/.tool-versions", "hugo 0.121.0\n");
  auto with = m.velk("doctor");
  EXPECT_EQ(with.status, 0);
  // ends_with ties the order down: the version bootstrap starts after the last tool line, and
  // nothing is printed after "ready".
  EXPECT_TRUE(with.err.ends_with(doctorOK("hugo") + kInfo + "Running tool version bootstrap check...\n" + kInfo +
                                 "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n"))
      << with.err;
  // mise then names the directories of the repository's pins.
  EXPECT_EQ(m.calls(), "mise\tinstall\t" + m.root + "\nmise\tbin-paths\t" + m.root + "\n");
}

TEST(Doctor, AFailingToolVersionBootstrapDoesNotFailDoctor) {
  Machine m(json("hugo", "web"));
  m.install({"mise"});
  writeFile(m.root + "/.tool-versions", "hugo 0.121.0\n");
  auto r = m.velk("doctor", {{"VELK_FAKE_FAIL_mise", "3"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing may follow this line, so neither a "ready" message nor the failure itself shows up at
  // the end of the report.
  EXPECT_TRUE(r.err.ends_with(kInfo + "Ensuring tool versions from .tool-versions...\n")) << r.err;
  // There is no bin-paths call: once the install has failed, mise is not asked for directories.
  EXPECT_EQ(m.calls(), "mise\tinstall\t" + m.root + "\n");
}

TEST(DoctorAndBootstrap, OutsideARepositoryEndWithStatus2) {
  for (const char* command : {"doctor", "bootstrap"}) {
    SCOPED_TRACE(command);
    TempDir outside;
    TempDir bin;
    // With git available, the failure must come from the directory and not from a missing tool.
    fs::create_symlink(*executil::LookPath("git"), bin.path + "/git");
    auto r = runVelk({command}, {.cwd = outside.path, .env = {{"PATH", bin.path}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(kDie + "not inside a git repository: ")) << r.err;
    // The repository is checked before the report begins, so not even the platform line appears.
    EXPECT_EQ(r.err.find("Platform:"), std::string::npos);
  }
}

TEST(Bootstrap, DockerOnlyForABackendThatNeedsIt) {
  struct Case {
    std::string name;
    std::string json;
    bool docker;
    std::string dockerLines;
  };
  // Docker counts as not needed in three forms: the key is absent, the key is false, or there is
  // no backend block at all.
  for (const auto& c : std::vector<Case>{
           {"backend needs docker", json("nestjs", "backend", R"(,"backend":{"needsDocker":true})"), true,
            kInfo + "Docker socket reachable\n"},
           {"backend without needsDocker", json("nestjs", "backend", R"(,"backend":{"projectName":"demo"})"), false,
            ""},
           {"backend with needsDocker false", json("fastapi", "backend", R"(,"backend":{"needsDocker":false})"), false,
            ""},
           {"no backend block", json("nextjs", "web"), false, ""},
       }) {
    SCOPED_TRACE(c.name);
    Machine m(c.json);
    // docker is on PATH, so only the repository decides whether it is asked.
    m.install({"docker"});
    auto r = m.velk("bootstrap");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // No case writes a .tool-versions file, so each run ends with this warning and still succeeds.
    EXPECT_EQ(r.err, c.dockerLines + kWarn + "No .tool-versions found, skipping tool bootstrap\n");
    // The stand-in logs the path it was reached through.
    EXPECT_EQ(m.calls(), c.docker ? m.bin.path + "/docker\tinfo\n" : "");
  }
}

TEST(Bootstrap, EnsuresToolVersionsAndStopsAtTheFirstFailure) {
  Machine m(json("hugo", "web"));
  m.install({"mise"});
  writeFile(m.root + "/.tool-versions", "hugo 0.121.0\n");
  auto good = m.velk("bootstrap");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n");

  // Unlike doctor, bootstrap passes the failure on, but as its own status 1 and not as mise's 3,
  // which appears only in the message.
  auto bad = m.velk("bootstrap", {{"VELK_FAKE_FAIL_mise", "3"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with(
      kInfo + "Ensuring tool versions from .tool-versions...\nError: mise install: exit status 3\n"))
      << bad.err;
}

// velk gives docker 10 seconds, so this test takes at least that long. Both mise and a
// .tool-versions file are present, so velk has a next step that it must not reach.
TEST(Bootstrap, DockerThatNeverAnswersStopsBeforeToolVersionsAndLeavesNoProcess) {
  Machine m(json("nestjs", "backend", R"(,"backend":{"needsDocker":true})"));
  m.install({"docker", "mise"});
  // The stand-in hangs in a child of its own.
  fs::create_symlink(*executil::LookPath("sleep"), m.bin.path + "/sleep");
  writeFile(m.root + "/.tool-versions", "nodejs 20.11.1\n");
  auto r = m.velk("bootstrap", {{"VELK_FAKE_DOCKER_HANG", "info"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: docker info did not answer within 10s\n"
            "Usage:\n"
            "  velk bootstrap [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for bootstrap\n\n");
  // A mise entry here would mean that bootstrap went on after the timeout.
  EXPECT_EQ(m.calls(), m.bin.path + "/docker\tinfo\n");
  std::istringstream hung(readFile(m.scratch.path + "/docker-hung"));
  int seen = 0;
  // Reading stops at the first failed extraction. The count is raised in the loop header, so ids
  // skipped by continue are counted too.
  for (long pid; hung >> pid; ++seen) {
    if (endsSoon(static_cast<pid_t>(pid))) continue;
    ADD_FAILURE() << "process " << pid << " of the hung docker outlived velk";
    // A survivor is killed after it is reported, so a failing test does not leave it running.
    kill(static_cast<pid_t>(pid), SIGKILL);
  }
  EXPECT_EQ(seen, 2) << "the docker stand-in never hung";
}

// The empty log shows that mise was not run, although it is installed and a .tool-versions file
// asks for it.
TEST(Bootstrap, DockerThatIsMissingStopsBeforeToolVersions) {
  Machine m(json("nestjs", "backend", R"(,"backend":{"needsDocker":true})"));
  m.install({"mise"});
  writeFile(m.root + "/.tool-versions", "nodejs 20.11.1\n");
  auto r = m.velk("bootstrap");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kDie + "Required tool 'docker' was not found.\n");
  EXPECT_EQ(m.calls(), "");
}

}  // namespace
}  // namespace velk::test
#endif
