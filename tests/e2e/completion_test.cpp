// Completion scripts loaded by the real shells, answering from the real
// binary's hidden completion request.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace velk::test {
namespace {

// A directory holding `velk` (a link to the built binary) and the scripts the
// binary generates, so the shells complete the command by its real name.
struct Shells {
  TempDir dir;
  std::string bin = dir.sub("bin");
  Shells() {
    std::filesystem::create_symlink(velkBinary(), bin + "/velk");
    for (std::string shell : {"bash", "zsh", "fish"}) {
      auto r = runVelk({"completion", shell});
      EXPECT_EQ(r.status, 0) << r.err;
      writeFile(dir.path + "/velk." + shell, r.out);
    }
  }

  std::string run(const std::string& shell, const std::string& script) {
    executil::Options o;
    o.in = executil::Stdin::null;
    o.out = executil::Stream::capture;
    o.err = executil::Stream::capture;
    o.extraEnv = {"PATH=" + bin + ":/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path,
                  "XDG_CONFIG_HOME=" + dir.path + "/.config", "VELK_CLI_DISABLE_AUTO_UPDATE=1"};
    auto r = executil::Run(shell, {"-c", script}, o);
    EXPECT_TRUE(r.has_value()) << shell << " not installed";
    if (!r) return "";
    EXPECT_EQ(r->status, 0) << r->err;
    return r->out;
  }
};

struct Want {
  std::string typed;   // words before the cursor
  std::string current; // the word under the cursor
  std::string words;   // candidates, one per line
};

const Want kCases[] = {
    {"", "ru", "run-local\n"},
    {"secrets", "", "edit\nencrypt\nlogin\nlogout\nrepair\nstatus\nview\n"},
    {"devices list", "--pl", "--platform\n"},
    {"", "c", "cli-update\ncompletion\n"},
    {"git", "", "auto-commit\nhooks\npre-commit\n"},
    {"", "--v", "--version\n"},
    {"devices list --platform", "", ""},
    // After `help` the words are a command path from the root.
    {"help", "",
     "bootstrap\ncli-update\ncompletion\ndevices\ndoctor\ngit\nhelp\nports\nrun-local\nsecrets\ntools\nworkspace\n"},
    {"help", "po", "ports\n"},
    {"help git", "", "auto-commit\nhooks\npre-commit\n"},
    {"help git hooks", "", "install\n"},
};

TEST(Completion, BashCompletesTheTree) {
  Shells s;
  for (const Want& w : kCases) {
    std::string words = "velk " + w.typed;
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
    std::string script = "compdef() { :; }\n_describe() { local -a c; c=(\"${(@P)${@[-1]}}\"); "
                         "for x in $c; do print -r -- \"${x%%:*}\"; done }\n"
                         "source " +
                         s.dir.path + "/velk.zsh\nwords=(velk " + w.typed + " '" + w.current +
                         "')\nCURRENT=${#words}\n_velk\n";
    EXPECT_EQ(s.run("zsh", script), w.words) << "zsh: " << w.typed << " " << w.current;
  }
}

TEST(Completion, FishCompletesTheTree) {
  Shells s;
  for (const Want& w : kCases) {
    std::string line = "velk " + w.typed + (w.typed.empty() ? "" : " ") + w.current;
    std::string script = "source " + s.dir.path + "/velk.fish; complete -C '" + line + "' | string replace -r '\\t.*' ''; true";
    EXPECT_EQ(s.run("fish", script), w.words) << "fish: " << line;
  }
}

TEST(Completion, RequestAnswersWithDescriptions) {
  auto r = runVelk({"__complete", "devices", "list", "--"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "--help\thelp for list\n--json\tOutput JSON\n--platform\tFilter: ios, android, or all\n");
  r = runVelk({"__completeNoDesc", "work"});
  EXPECT_EQ(r.out, "workspace\n");
}

}  // namespace
}  // namespace velk::test
#endif
