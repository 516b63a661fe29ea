// Completion scripts loaded by the real shells, answering from the real
// binary's hidden completion request.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>

#include "platform/platform.h"
#include "support.h"
#include "terminal.h"

namespace velk::test {
namespace {

// A directory holding `velk` (a link to the built binary) and the scripts the
// binary generates, so the shells complete the command by its real name.
struct Shells {
  TempDir dir;
  // Built from dir, so it must stay declared below it: members are initialised in declaration
  // order.
  std::string bin = dir.sub("bin");
  Shells() {
    // run() puts this directory first on PATH, so a script that calls velk reaches the built
    // binary and not one installed on the machine.
    std::filesystem::create_symlink(velkBinary(), bin + "/velk");
    // The scripts come from the binary under test, so the generator and the answers are checked
    // together. EXPECT is used because gtest's fatal assertions cannot return from a constructor;
    // a failure is recorded and the next shell's script is still generated.
    for (std::string shell : {"bash", "zsh", "fish"}) {
      auto r = runVelk({"completion", shell});
      EXPECT_EQ(r.status, 0) << r.err;
      writeFile(dir.path + "/velk." + shell, r.out);
    }
  }

  // Gives script to the shell with -c and returns its standard output. A shell that cannot be
  // started is a recorded failure and yields "". A non-zero exit is recorded too, but the output
  // is still returned, so the caller's own comparison also runs. Entries in env are NAME=value
  // strings.
  std::string run(const std::string& shell, const std::string& script, const std::string& cwd = "",
                  const std::vector<std::string>& env = {}) {
    executil::Options o;
    o.dir = cwd;
    // With no input to read, a shell cannot sit waiting on the terminal the tests were started
    // from.
    o.in = executil::Stdin::null;
    o.out = executil::Stream::capture;
    o.err = executil::Stream::capture;
    o.extraEnv = {"PATH=" + bin + ":" + fakesDir() + ":/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path,
                  "XDG_CONFIG_HOME=" + dir.path + "/.config", "VELK_CLI_DISABLE_AUTO_UPDATE=1"};
    o.extraEnv.insert(o.extraEnv.end(), env.begin(), env.end());
    auto r = executil::Run(shell, {"-c", script}, o);
    EXPECT_TRUE(r.has_value()) << shell << " not installed";
    if (!r) return "";
    EXPECT_EQ(r->status, 0) << r->err;
    return r->out;
  }
};

// One row serves the bash, zsh and fish tests alike. The answer is compared as exact text, so the
// order of the candidates and the final newline count.
struct Want {
  // Leaves out velk itself, which each test puts in front; empty when the cursor is on the first
  // word after it.
  std::string typed;    // words before the cursor
  std::string current;  // the word under the cursor
  std::string words;    // candidates, one per line
};

// Each list is in alphabetical order. Bash and zsh print the candidates as they got them while
// fish orders them itself, so a row in another order could fit one shell and fail in the next.
const Want kCases[] = {
    {"", "ru", "run-local\n"},
    {"secrets", "", "edit\nencrypt\nlogin\nlogout\nrepair\nstatus\nview\n"},
    {"devices list", "--pl", "--platform\n"},
    {"", "c", "cli-update\ncompletion\n"},
    {"git", "", "auto-commit\nhooks\npre-commit\n"},
    {"", "--v", "--version\n"},
    {"devices list --platform", "", "android\nios\n"},
    {"devices list --platform", "i", "ios\n"},
    // After `help` the words are a command path from the root.
    {"help", "",
     "bootstrap\ncli-update\ncompletion\ndevices\ndoctor\ngit\nhelp\nports\nrun-local\nsecrets\ntools\nworkspace\n"},
    {"help", "po", "ports\n"},
    {"help git", "", "auto-commit\nhooks\npre-commit\n"},
    {"help git hooks", "", "install\n"},
};

// Plays the part of readline: fills COMP_WORDS and COMP_CWORD, calls the completion function and
// prints COMPREPLY one entry per line. For "devices list" and "--pl" the array is velk, devices,
// list, --pl; it has four entries, so the cursor index is 3.
TEST(Completion, BashCompletesTheTree) {
  Shells s;
  for (const Want& w : kCases) {
    std::string words = "velk " + w.typed;
    // The quotes around the current word keep an empty one as an array entry. Without them
    // "secrets" with nothing typed after it would give two words, and the cursor would be on
    // secrets itself.
    std::string script = "source " + s.dir.path + "/velk.bash\n" + "COMP_WORDS=(" + words + " '" + w.current +
                         "')\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_velk_complete\n"
                         "for c in \"${COMPREPLY[@]}\"; do echo \"$c\"; done\n";
    EXPECT_EQ(s.run("bash", script), w.words) << "bash: " << words << " " << w.current;
  }
}

TEST(Completion, ZshCompletesTheTree) {
  Shells s;
  for (const Want& w : kCases) {
    // compdef and _describe belong to zsh's completion system, which needs a
    // terminal; stand-ins record what the script hands to them.
    std::string script =
        "compdef() { :; }\n_describe() { local -a c; c=(\"${(@P)${@[-1]}}\"); "
        "for x in $c; do print -r -- \"${x%%:*}\"; done }\n"
        "source " +
        s.dir.path + "/velk.zsh\nwords=(velk " + w.typed + " '" + w.current + "')\nCURRENT=${#words}\n_velk\n";
    EXPECT_EQ(s.run("zsh", script), w.words) << "zsh: " << w.typed << " " << w.current;
  }
}

TEST(Completion, FishCompletesTheTree) {
  Shells s;
  for (const Want& w : kCases) {
    // The blank is added only after typed words, since "velk " already ends in one. With an empty
    // current word the line ends in that blank, which tells fish that a new word has begun.
    std::string line = "velk " + w.typed + (w.typed.empty() ? "" : " ") + w.current;
    // Fish prints a tab and the description after a candidate, and the replace strips both. string
    // replace exits with 1 when it changed nothing, so the closing true keeps the status at the 0
    // that run() expects.
    std::string script =
        "source " + s.dir.path + "/velk.fish; complete -C '" + line + "' | string replace -r '\\t.*' ''; true";
    EXPECT_EQ(s.run("fish", script), w.words) << "fish: " << line;
  }
}

// The request takes the words as separate arguments, the last being the one under the cursor. An
// answer line is the candidate, a tab and its description; the second form of the request leaves
// out the tab and the description.
TEST(Completion, RequestAnswersWithDescriptions) {
  auto r = runVelk({"__complete", "devices", "list", "--"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "--help\thelp for list\n--json\tOutput JSON\n--platform\tFilter: ios, android, or all\n");
  r = runVelk({"__completeNoDesc", "work"});
  EXPECT_EQ(r.out, "workspace\n");
}

// An app repository, a web repository and the GitOps checkout side by side in
// a workspace, and the Android stand-ins' fixture: one phone, one running
// emulator and two AVDs, one of them named with blanks.
struct Repos {
  TempDir dir;
  std::string ws = dir.sub("ws");
  std::string app = dir.sub("ws/app");
  std::string web = dir.sub("ws/web");
  std::string gitops = dir.sub("ws/gitops-configuration");
  // Lies beside the workspace, not in it. It holds a file at the same relative path as a real
  // secrets file, so an empty answer here shows that the path alone is not enough.
  std::string elsewhere = dir.sub("elsewhere");
  std::string fixture = dir.path + "/android.fixture";
  std::string log = dir.path + "/calls.log";

  // Each directory becomes a git repository of its own. The workspace file sits in
  // local-configuration, next to the repositories, and its backend address is loopback, so a
  // request would stay on this machine.
  Repos() {
    for (const std::string& r : {app, web, gitops, elsewhere}) gitInit(r);
    setTargets("[]");
    writeFile(web + "/.halcyra/run-local.json", R"({"version":1,"category":"web","techStack":"nextjs"})");
    writeFile(ws + "/local-configuration/.halcyra/workspace.json",
              R"({"project": {"id": "p1", "name": "Demo"}, "organization": {"id": "org-1", "slug": "acme"},)"
              R"( "halcyra": {"backendUrl": "http://127.0.0.1:9"}})");
    // The tests turn on the paths, so the files share one trivial body. Only the first three are
    // expected in an answer: custom.yaml in a directory directly below configurations, and
    // generated.yaml there, which view offers but edit and encrypt do not.
    for (std::string f :
         {"configurations/dev/custom.yaml", "configurations/prod/custom.yaml", "configurations/dev/generated.yaml",
          "node_modules/x/custom.yaml", ".cache/custom.yaml", "configurations/dev/values.yaml",
          // Not where the GitOps secrets live, so never offered.
          "custom.yaml", "configurations/custom.yaml", "configurations/dev/old/custom.yaml",
          "configurations/.draft/custom.yaml", "charts/api/custom.yaml"})
      writeFile(gitops + "/" + f, "a: 1\n");
    writeFile(elsewhere + "/configurations/dev/custom.yaml", "a: 1\n");
    // A device record holds serial, state, Android version and model. The emulator- serial is what
    // puts the second one among the emulators and not the phones.
    writeFile(fixture,
              "device|R58M1234|device|34|Pixel 8\ndevice|emulator-5554|device|34|sdk_gphone64\n"
              "avd|Pixel_8_API_34\navd|Pixel 8 Pro\n");
    writeFile(log, "");
  }

  // Splices targets into the JSON as it stands, so it must be a JSON array such as ["web"]. The
  // whole file is replaced, which lets one Repos serve a table of cases.
  void setTargets(const std::string& targets) {
    writeFile(app + "/.halcyra/run-local.json",
              R"({"version":1,"category":"apps","techStack":"flutter","mobile":{"targets":)" + targets + "}}");
  }

  std::map<std::string, std::string> env() const {
    return {
        {"VELK_FAKE_ANDROID_FIXTURE", fixture}, {"VELK_FAKE_LOG", log}, {"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}};
  }
  // The same settings as env(), in the NAME=value form that Shells::run takes.
  std::vector<std::string> envList() const {
    std::vector<std::string> out;
    for (auto& [k, v] : env()) out.push_back(k + "=" + v);
    return out;
  }

  // The answer without descriptions; a completion request never fails and
  // never speaks on standard error.
  std::string complete(std::vector<std::string> words, const std::string& cwd,
                       std::map<std::string, std::string> extra = {}) const {
    // Callers pass the words after velk, and the last is the one being completed, so a cursor on a
    // fresh word needs a trailing "".
    words.insert(words.begin(), "__completeNoDesc");
    auto e = env();
    // Applied after the fixture's own settings, so an entry in extra wins over one of the same
    // name.
    for (auto& [k, v] : extra) e[k] = v;
    auto r = runVelk(words, VelkEnv{.cwd = cwd, .env = e});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  }
};

// In the order velk offers them, which is not alphabetical. A narrowed answer keeps it: "android-"
// gives the emulator before the device.
const std::string kAllTargets =
    "chrome\nios-simulator\nandroid-emulator\nios-device\nandroid-device\nmacos\nwindows\nlinux\n";

TEST(RepositoryCompletion, RunTargetsOfTheRepositoryAtHand) {
  Repos r;
  // An empty target list offers every target, and a subdirectory answers like its repository.
  // "web" comes out as chrome and "Android" as android-emulator, while a list holding only the
  // unknown "tablet" offers nothing and does not fall back to all. Web, GitOps and plain
  // directories have no targets.
  struct Case {
    std::string targets;  // mobile.targets of the app repository
    std::string cwd;
    std::string partial;
    std::string want;
  } cases[] = {
      {"[]", r.app, "", kAllTargets},
      {"[]", r.app + "/lib", "", kAllTargets},
      {"[]", r.app, "android-", "android-emulator\nandroid-device\n"},
      {R"(["web", "Android"])", r.app, "", "chrome\nandroid-emulator\n"},
      {R"(["tablet"])", r.app, "", ""},
      {"[]", r.web, "", ""},
      {"[]", r.gitops, "", ""},
      {"[]", r.dir.path, "", ""},
  };
  for (const Case& c : cases) {
    r.setTargets(c.targets);
    std::filesystem::create_directories(r.app + "/lib");
    EXPECT_EQ(r.complete({"run-local", c.partial}, c.cwd), c.want) << c.targets << " in " << c.cwd;
  }
  // Set again so that the request below does not depend on which row came last.
  r.setTargets("[]");
  auto described = runVelk({"__complete", "run-local", "a"}, VelkEnv{.cwd = r.app, .env = r.env()});
  EXPECT_EQ(described.out, "android-emulator\tAndroid emulator\nandroid-device\tConnected Android device\n");
  EXPECT_EQ(readFile(r.log), "");  // naming targets starts no tool
}

TEST(RepositoryCompletion, DevicesOfTheChosenTarget) {
  Repos r;
  // Targets are accepted in other spellings (Android, android_device), and -v with its value is
  // passed over when the target is looked for. A word already standing after the target ends the
  // device list. Rows expecting no call show that velk settled the answer without starting a tool.
  struct Case {
    std::string targets;
    std::vector<std::string> words;
    std::string want;
    bool asksAndroid;
    bool asksXcrun = false;
  } cases[] = {
      {"[]", {"run-local", "android-emulator", ""}, "emulator-5554\nPixel_8_API_34\nPixel 8 Pro\n", true},
      {"[]", {"run-local", "Android", "Pix"}, "Pixel_8_API_34\nPixel 8 Pro\n", true},
      {"[]", {"run-local", "android-device", ""}, "R58M1234\n", true},
      {"[]", {"run-local", "-v", "blue", "android_device", ""}, "R58M1234\n", true},
      {"[]", {"run-local", "android-emulator", "x", ""}, "", false},
      {"[]", {"run-local", "chrome", ""}, "", false},
      {R"(["web"])", {"run-local", "android-emulator", ""}, "", false},
      // iOS devices are asked on macOS only.
      {"[]", {"run-local", "ios-simulator", ""}, "", false, true},
      {"[]", {"run-local", "ios-device", ""}, "", false, true},
  };
  for (const Case& c : cases) {
    r.setTargets(c.targets);
    writeFile(r.log, "");
    EXPECT_EQ(r.complete(c.words, r.app), c.want) << c.words[1] << " " << c.words[2];
    // The log has a tab between program and arguments, so this matches only a call whose arguments
    // begin with devices. "xctrace list devices" has a blank there and does not count.
    EXPECT_EQ(readFile(r.log).find("\tdevices") != std::string::npos, c.asksAndroid) << readFile(r.log);
    EXPECT_EQ(readFile(r.log).find("xcrun") != std::string::npos, c.asksXcrun && platform::IsMacOS())
        << readFile(r.log);
  }
}

// adb hangs: its child is killed at the deadline and reaped, and what the
// emulator program answered is still offered.
TEST(RepositoryCompletion, AHungToolCostsAtMostTheDeadline) {
  Repos r;
  std::string pids = r.dir.path + "/pids";
  auto started = std::chrono::steady_clock::now();
  std::string out = r.complete({"run-local", "android-emulator", ""}, r.app,
                               {{"VELK_FAKE_ADB_HANG", "devices"}, {"VELK_FAKE_PIDS", pids}});
  auto took = std::chrono::steady_clock::now() - started;
  // The running emulator-5554 is missing because only adb reports it; the two AVD names come from
  // the emulator program.
  EXPECT_EQ(out, "Pixel_8_API_34\nPixel 8 Pro\n");
  EXPECT_LT(took, std::chrono::seconds(20));  // the stand-in would sleep for ten minutes
  std::string text = readFile(pids);
  // Fatal, because std::stoi would throw on an empty string.
  ASSERT_FALSE(text.empty()) << "adb did not hang";
  pid_t pid = std::stoi(text);
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // waited for would still be found, so -1 shows that it was reaped as well.
  EXPECT_EQ(::kill(pid, 0), -1) << "the hung adb " << pid << " is still there";
  // Tells a process that is gone from one that exists but may not be signalled, which would give
  // EPERM.
  EXPECT_EQ(errno, ESRCH);
}

TEST(RepositoryCompletion, SecretsFilesInTheFormTheCommandsResolve) {
  Repos r;
  const std::string dev = "configurations/dev/custom.yaml", prod = "configurations/prod/custom.yaml";
  const std::string gen = "configurations/dev/generated.yaml", up = "gitops-configuration/";
  // Inside the GitOps repository the names are relative to its root, even from configurations/dev.
  // From the app repository they start with gitops-configuration/, relative to the workspace.
  // encrypt takes several files and drops those already typed; edit takes one, so a second word
  // gets no offer.
  struct Case {
    std::string cwd;
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {r.gitops, {"secrets", "edit", ""}, dev + "\n" + prod + "\n"},
      {r.gitops + "/configurations/dev", {"secrets", "edit", ""}, dev + "\n" + prod + "\n"},
      {r.gitops, {"secrets", "view", ""}, dev + "\n" + gen + "\n" + prod + "\n"},
      {r.gitops, {"secrets", "repair", "configurations/p"}, prod + "\n"},
      {r.gitops, {"secrets", "encrypt", dev, ""}, prod + "\n"},
      {r.gitops, {"secrets", "edit", dev, ""}, ""},
      {r.app, {"secrets", "edit", ""}, up + dev + "\n" + up + prod + "\n"},
      {r.app, {"secrets", "view", "gitops-configuration/configurations/d"}, up + dev + "\n" + up + gen + "\n"},
      {r.elsewhere, {"secrets", "edit", ""}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.complete(c.words, c.cwd), c.want) << c.cwd << ": " << c.words[1] << " " << c.words.back();

  // Every word offered names the file: the command gets past the lookup and
  // stops only at the missing login.
  for (const std::string& cwd : {r.gitops, r.app}) {
    std::string words = r.complete({"secrets", "view", ""}, cwd);
    // Takes one line per round, from start up to the newline at nl. An empty answer would check
    // nothing, but the view rows above expect files from both directories.
    for (size_t start = 0, nl; (nl = words.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string word = words.substr(start, nl - start);
      auto v = runVelk({"secrets", "view", word}, VelkEnv{.cwd = cwd});
      EXPECT_EQ(v.err.find("file not found"), std::string::npos) << word << ": " << v.err;
      EXPECT_NE(v.err.find("not logged in"), std::string::npos) << word << ": " << v.err;
    }
  }
}

// The shells get the devices in a form they insert as one word: bash in
// double quotes (or unquoted once the user has opened a quote), zsh and fish
// quote what they are handed themselves.
TEST(RepositoryCompletion, ShellsKeepAWordWithBlanksWhole) {
  Shells s;
  Repos r;
  // Unlike the table test, current goes into the array unquoted, so the caller writes it as a
  // shell word. '"Pixel 8' stands for a word the user began with a double quote.
  auto bash = [&](const std::string& words, const std::string& current) {
    std::string script = "source " + s.dir.path + "/velk.bash\nCOMP_WORDS=(velk " + words + " " + current +
                         ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_velk_complete\n"
                         "for c in \"${COMPREPLY[@]}\"; do echo \"$c\"; done\n";
    return s.run("bash", script, r.app, r.envList());
  };
  EXPECT_EQ(bash("run-local android-emulator", "''"), "emulator-5554\nPixel_8_API_34\n\"Pixel 8 Pro\"\n");
  EXPECT_EQ(bash("run-local android-emulator", "'\"Pixel 8'"), "Pixel 8 Pro\n");
  EXPECT_EQ(bash("run-local android-emulator", "'Pixel\\ 8'"), "\"Pixel 8 Pro\"\n");
  EXPECT_EQ(bash("run-local", "and"), "android-emulator\nandroid-device\n");

  std::string zsh =
      "compdef() { :; }\n_describe() { local -a c; c=(\"${(@P)${@[-1]}}\"); "
      "for x in $c; do print -r -- \"${x%%:*}\"; done }\n"
      "source " +
      s.dir.path +
      "/velk.zsh\nwords=(velk run-local android-emulator 'Pix')\n"
      "CURRENT=${#words}\n_velk\n";
  EXPECT_EQ(s.run("zsh", zsh, r.app, r.envList()), "Pixel_8_API_34\nPixel 8 Pro\n");

  std::string fish =
      "source " + s.dir.path +
      "/velk.fish; complete -C 'velk run-local android-emulator Pix' | string replace -r '\\t.*' ''; true";
  // Fish's own order: the blank sorts before the underscore, so the two names are the other way
  // round than in zsh.
  EXPECT_EQ(s.run("fish", fish, r.app, r.envList()), "Pixel 8 Pro\nPixel_8_API_34\n");

  std::string fishSecrets =
      "source " + s.dir.path + "/velk.fish; complete -C 'velk secrets edit ' | string replace -r '\\t.*' ''; true";
  EXPECT_EQ(s.run("fish", fishSecrets, r.gitops, r.envList()),
            "configurations/dev/custom.yaml\nconfigurations/prod/custom.yaml\n");
}

// The shells themselves on a terminal: TAB inserts the device name with its
// blanks as one word, whether the user began it with a backslash or a quote.
TEST(RepositoryCompletion, RealShellsInsertTheWholeWord) {
  Shells s;
  Repos r;
  struct Case {
    std::string shell;
    std::vector<std::string> args;
    std::string setup;
    std::string typed;
  } cases[] = {
      {"/usr/bin/bash",
       {"--norc", "--noprofile", "-i"},
       "source " + s.dir.path + "/velk.bash",
       "velk run-local android-emulator Pixel\\ 8"},
      {"/usr/bin/bash",
       {"--norc", "--noprofile", "-i"},
       "source " + s.dir.path + "/velk.bash",
       "velk run-local android-emulator \"Pixel 8"},
      {"/usr/bin/zsh",
       {"-f", "-i"},
       "autoload -Uz compinit && compinit -u && source " + s.dir.path + "/velk.zsh",
       "velk run-local android-emulator Pixel\\ 8"},
      {"/usr/bin/zsh",
       {"-f", "-i"},
       "autoload -Uz compinit && compinit -u && source " + s.dir.path + "/velk.zsh",
       "velk run-local android-emulator \"Pixel 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell + ": " + c.typed);
    VelkEnv env{.cwd = r.app, .home = s.dir.path, .env = r.env()};
    env.env["PATH"] = s.bin + ":" + fakesDir() + ":" + std::getenv("PATH");
    // The terminal runs the shell here and not velk; velk is started by the completion script,
    // through the PATH set above.
    TerminalVelk t(c.shell, c.args, env);
    t.type(c.setup + "\n");
    // No newline follows the TAB, so the completed line stays open for the edit below.
    t.type(c.typed + "\t");
    // Ctrl+A and Ctrl+E put a printf of each word in front of the line.
    t.type("\x01printf '<%s>' \x05\n");
    // printf repeats its format for each argument, so a name inserted as three words would show as
    // <Pixel><8><Pro>. The typed line holds no such brackets around the words, so its echo cannot
    // satisfy the wait.
    EXPECT_TRUE(t.waitFor("<velk><run-local><android-emulator><Pixel 8 Pro>", std::chrono::seconds(20))) << t.output();
    // Ends the shell, so the wait below does not have to run out its limit.
    t.type("exit\n");
    t.wait(std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace velk::test
#endif
