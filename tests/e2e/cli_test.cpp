// The command framework as a user meets it: exact help, usage, errors and
// exit statuses of the built binary.
#include <gtest/gtest.h>

#include "support.h"

namespace velk::test {
namespace {

// Shared by the root help, the root's flag errors and the unknown help topic message, so a new or
// renamed root command is edited here once. Commands are in alphabetical order, and each name
// fills a column of 11 characters followed by one blank: "bootstrap" has 9 letters and so gets
// three blanks.
const char* kRootUsage =
    "Usage:\n"
    "  velk [command]\n"
    "\n"
    "Available Commands:\n"
    "  bootstrap   Ensure tool versions from .tool-versions without starting the app\n"
    "  cli-update  Check for and install velk CLI updates\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  devices     List mobile development devices\n"
    "  doctor      Check developer tool availability\n"
    "  git         Git helpers for Halcyra repositories\n"
    "  help        Help about any command\n"
    "  ports       Show configured local ports for the current repository\n"
    "  run-local   Start the local development server for the current repository\n"
    "  secrets     GitOps SOPS secrets (OpenBao Transit)\n"
    "  tools       Install optional developer tools used by velk\n"
    "  workspace   Workspace manifest helpers\n";

// Starts with the blank line that parts it from the command table, so the pieces can be put
// together without separators.
const char* kRootFlags =
    "\n"
    "Flags:\n"
    "  -h, --help      help for velk\n"
    "  -v, --version   version for velk\n";

const char* kRootFooter = "\nUse \"velk [command] --help\" for more information about a command.\n";

// The whole standard output of a bare "velk" and of its help forms. Error texts use the same three
// pieces without the description line.
std::string rootHelp() {
  return std::string("Developer tooling for brunvik Halcyra projects.\n\n") + kRootUsage + kRootFlags + kRootFooter;
}

// Ends in a single newline because it serves two layouts: after the description in help, and after
// an error line, where the rows add one more newline themselves.
const char* kPortsUsage =
    "Usage:\n"
    "  velk ports [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for ports\n";

// One run of the binary and what it must give. expectRun compares both outputs whole, while
// FlagsBeforeTheCommandPath uses them as prefixes and leaves args empty.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Runs one case and checks both streams and the status. The checks are EXPECT and not ASSERT, so
// one bad case reports all its differences and the caller's loop goes on to the next.
void expectRun(const Case& c) {
  TempDir cwd;  // outside any repository
  auto r = runVelk(c.args, {.cwd = cwd.path});
  std::string cmdline;
  // Names the failing case in the message: {"help", "git"} is shown as "velk help git". Without it
  // a failure inside a table loop would not say which row it came from.
  for (auto& a : c.args) cmdline += " " + a;
  EXPECT_EQ(r.out, c.out) << "velk" << cmdline;
  EXPECT_EQ(r.err, c.err) << "velk" << cmdline;
  EXPECT_EQ(r.status, c.status) << "velk" << cmdline;
}

TEST(Cli, RootHelpAndVersion) {
  // No arguments at all counts as a request for help: status 0, with the text on standard output.
  // The two version rows match the whole string, so they must change whenever the binary reports
  // another version.
  for (const Case& c : std::vector<Case>{
           {{}, rootHelp(), "", 0},
           {{"--help"}, rootHelp(), "", 0},
           {{"-h"}, rootHelp(), "", 0},
           {{"help"}, rootHelp(), "", 0},
           {{"--version"}, "velk version 0.3.10-25\n", "", 0},
           {{"-v"}, "velk version 0.3.10-25\n", "", 0},
       })
    expectRun(c);
}

// Pins the full help text of single commands and of groups. A group given an unknown word, as in
// "git foo" or "completion foo", prints its own help with status 0, whereas the root rejects an
// unknown word with status 1.
TEST(Cli, LeafAndGroupHelp) {
  // The longest flag sets the description column: 6 blanks, 17 characters of "--platform string"
  // and 3 blanks make 26. A longer flag would move every description in this block. Flags without
  // a short form are indented to line up with the long names.
  const std::string devicesList =
      "List iOS and Android devices\n\n"
      "Usage:\n"
      "  velk devices list [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help              help for list\n"
      "      --json              Output JSON\n"
      "      --platform string   Filter: ios, android, or all (default \"all\")\n";
  // Here "auto-commit" fills all 11 characters of the name column, which leaves just one blank
  // before its description.
  const std::string git =
      "Git helpers for Halcyra repositories\n\n"
      "Usage:\n"
      "  velk git [command]\n"
      "\n"
      "Available Commands:\n"
      "  auto-commit Stage all changes, commit, and push the current branch\n"
      "  hooks       Manage git hooks for Halcyra repositories\n"
      "  pre-commit  Checks for edits to platform-managed files\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for git\n"
      "\n"
      "Use \"velk git [command] --help\" for more information about a command.\n";
  // A command's own page opens with its long description, not with the short line that the git
  // table shows for it.
  const std::string autoCommit =
      "Stage all changed files in the repository, create a commit, and push to the upstream branch.\n\n"
      "If the remote branch has newer commits, velk attempts a merge (git pull --no-rebase) before retrying the push.\n"
      "When merge conflicts occur, the conflicting files are listed and the command exits without pushing.\n\n"
      "Usage:\n"
      "  velk git auto-commit [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help             help for auto-commit\n"
      "  -m, --message string   Commit message (default: generated from staged files)\n";
  const std::string helpHelp =
      "Help provides help for any command in the application.\n"
      "Simply type velk help [path to command] for full details.\n\n"
      "Usage:\n"
      "  velk help [command] [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for help\n";
  const std::string completion =
      "Generate the autocompletion script for velk for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n\n"
      "Usage:\n"
      "  velk completion [command]\n"
      "\n"
      "Available Commands:\n"
      "  bash        Generate the autocompletion script for bash\n"
      "  fish        Generate the autocompletion script for fish\n"
      "  powershell  Generate the autocompletion script for powershell\n"
      "  zsh         Generate the autocompletion script for zsh\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for completion\n"
      "\n"
      "Use \"velk completion [command] --help\" for more information about a command.\n";
  // The first two rows share one expected text, so "devices list --help" and "help devices list"
  // must agree to the byte.
  for (const Case& c : std::vector<Case>{
           {{"devices", "list", "--help"}, devicesList, "", 0},
           {{"help", "devices", "list"}, devicesList, "", 0},
           {{"git"}, git, "", 0},
           {{"git", "foo"}, git, "", 0},
           {{"git", "auto-commit", "-h"}, autoCommit, "", 0},
           {{"help", "help"}, helpHelp, "", 0},
           {{"completion"}, completion, "", 0},
           {{"completion", "foo"}, completion, "", 0},
           {{"ports", "--help"},
            "Show configured local ports for the current repository\n\n" + std::string(kPortsUsage),
            "",
            0},
       })
    expectRun(c);
}

// Pins the messages for bad input. An unknown root command ends with a pointer to --help, while
// flag errors and argument count errors print the usage of the command concerned. Both leave
// standard output empty and exit with 1. An unknown help topic is the exception: it has no
// "Error:" prefix and exits with 0, though its text still goes to standard error.
TEST(Cli, FrameworkErrors) {
  // The usage strings in this test end with an extra blank line, because usage printed after an
  // error is followed by one more newline than in help.
  const std::string secretsViewUsage =
      "Usage:\n"
      "  velk secrets view [file] [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for view\n"
      "\n";
  const std::string repairUsage =
      "Usage:\n"
      "  velk secrets repair [file...] [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for repair\n"
      "\n";
  // Lacks the description line that rootHelp starts with, since errors print only the usage part.
  const std::string rootUsage = std::string(kRootUsage) + kRootFlags + kRootFooter + "\n";
  const std::string bashUsage =
      "Usage:\n"
      "  velk completion bash [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help              help for bash\n"
      "      --no-descriptions   disable completion descriptions\n"
      "\n";
  // Suggestions follow table order, not closeness: "pools" is one letter from "tools" and two from
  // "ports", yet ports comes first. A prefix is enough to match, so "d" brings up both devices and
  // doctor. "hel" gets no suggestion, although help is in the command table. The "ports -v" row
  // shows that the root's -v is not inherited by its commands.
  for (const Case& c : std::vector<Case>{
           {{"runlocal"},
            "",
            "Error: unknown command \"runlocal\" for \"velk\"\n\nDid you mean this?\n\trun-local\n\n"
            "Run 'velk --help' for usage.\n",
            1},
           {{"frobnicate"},
            "",
            "Error: unknown command \"frobnicate\" for \"velk\"\nRun 'velk --help' for usage.\n",
            1},
           {{"d"},
            "",
            "Error: unknown command \"d\" for \"velk\"\n\nDid you mean this?\n\tdevices\n\tdoctor\n\n"
            "Run 'velk --help' for usage.\n",
            1},
           {{"ports", "-v"}, "", "Error: unknown shorthand flag: 'v' in -v\n" + std::string(kPortsUsage) + "\n", 1},
           {{"ports", "--bogus"}, "", "Error: unknown flag: --bogus\n" + std::string(kPortsUsage) + "\n", 1},
           {{"ports", "---x"}, "", "Error: bad flag syntax: ---x\n" + std::string(kPortsUsage) + "\n", 1},
           {{"--bogus"}, "", "Error: unknown flag: --bogus\n" + rootUsage, 1},
           {{"secrets", "view"}, "", "Error: accepts 1 arg(s), received 0\n" + secretsViewUsage, 1},
           {{"secrets", "view", "a", "b"}, "", "Error: accepts 1 arg(s), received 2\n" + secretsViewUsage, 1},
           {{"secrets", "repair"}, "", "Error: requires at least 1 arg(s), only received 0\n" + repairUsage, 1},
           {{"completion", "bash", "extra"},
            "",
            "Error: unknown command \"extra\" for \"velk completion bash\"\n" + bashUsage,
            1},
           {{"completion", "bash", "--no-descriptions=maybe"},
            "",
            "Error: invalid argument \"maybe\" for \"--no-descriptions\" flag: strconv.ParseBool: parsing \"maybe\": "
            "invalid syntax\n" +
                bashUsage,
            1},
           {{"help", "nosuch"},
            "",
            "Unknown help topic [`nosuch`]\n" + std::string(kRootUsage) + kRootFlags + kRootFooter,
            0},
           {{"help", "nosuch", "deeper"},
            "",
            "Unknown help topic [`nosuch` `deeper`]\n" + std::string(kRootUsage) + kRootFlags + kRootFooter,
            0},
           {{"pools"},
            "",
            "Error: unknown command \"pools\" for \"velk\"\n\nDid you mean this?\n\tports\n\ttools\n\n"
            "Run 'velk --help' for usage.\n",
            1},
           {{"hel"}, "", "Error: unknown command \"hel\" for \"velk\"\nRun 'velk --help' for usage.\n", 1},
       })
    expectRun(c);
}

// A flag given before the command path acts as it does after it: the walk
// knows every command's --help/-h and the root's --version/-v, so neither
// takes the next command word for its value.
TEST(Cli, FlagsBeforeTheCommandPath) {
  // The git usage without its description, so that it can follow either the description in a help
  // row or the error line in a failing row.
  const std::string gitUsage =
      "Usage:\n"
      "  velk git [command]\n"
      "\n"
      "Available Commands:\n"
      "  auto-commit Stage all changes, commit, and push the current branch\n"
      "  hooks       Manage git hooks for Halcyra repositories\n"
      "  pre-commit  Checks for edits to platform-managed files\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for git\n"
      "\n"
      "Use \"velk git [command] --help\" for more information about a command.\n";
  // The same words in two orders, flag first and flag last, with one expected outcome for both.
  // The args inside want stay empty because the two command lines are held here instead.
  struct Row {
    std::vector<std::string> before;
    std::vector<std::string> after;
    Case want;  // the outcome of both; an empty output is not checked exactly
  };
  // The command reached at the end of the path decides what a flag means. "-v git" fails just as
  // "git -v" does, even though -v alone is valid for the root. The "git hooks install" row gives
  // no text, so it rests on the two runs being equal and on the search for "Usage:" below.
  for (const Row& row : std::vector<Row>{
           {{"--help", "ports"},
            {"ports", "--help"},
            {{}, "Show configured local ports for the current repository\n\n" + std::string(kPortsUsage), "", 0}},
           {{"--help", "git"}, {"git", "--help"}, {{}, "Git helpers for Halcyra repositories\n\n" + gitUsage, "", 0}},
           {{"-h", "git", "hooks"}, {"git", "hooks", "-h"}, {{}, "Manage git hooks for Halcyra repositories\n", "", 0}},
           {{"-h", "git", "hooks", "install"}, {"git", "hooks", "install", "-h"}, {{}, "", "", 0}},
           {{"-h", "help"}, {"help", "-h"}, {{}, "Help provides help for any command in the application.\n", "", 0}},
           {{"-v", "git"}, {"git", "-v"}, {{}, "", "Error: unknown shorthand flag: 'v' in -v\n" + gitUsage + "\n", 1}},
           {{"--version", "ports"},
            {"ports", "--version"},
            {{}, "", "Error: unknown flag: --version\n" + std::string(kPortsUsage) + "\n", 1}},
           {{"-v", "git", "hooks"}, {"git", "hooks", "-v"}, {{}, "", "Error: unknown shorthand flag: 'v' in -v\n", 1}},
           {{"-h", "nosuch"}, {"nosuch", "-h"}, {{}, "", "Error: unknown command \"nosuch\" for \"velk\"\n", 1}},
       }) {
    // Both runs share one directory, so a difference between them can only come from the order of
    // the words.
    TempDir cwd;
    auto before = runVelk(row.before, {.cwd = cwd.path});
    auto after = runVelk(row.after, {.cwd = cwd.path});
    std::string cmdline;
    for (auto& a : row.before) cmdline += " " + a;
    EXPECT_EQ(before.out, after.out) << "velk" << cmdline;
    EXPECT_EQ(before.err, after.err) << "velk" << cmdline;
    EXPECT_EQ(before.status, row.want.status) << "velk" << cmdline;
    EXPECT_EQ(after.status, row.want.status) << "velk" << cmdline;
    // Compared as a prefix, so a row may hold just the opening line of a long text. The full
    // output is printed on failure because the row alone would not show what differs.
    EXPECT_TRUE(before.out.starts_with(row.want.out)) << "velk" << cmdline << "\n" << before.out;
    EXPECT_TRUE(before.err.starts_with(row.want.err)) << "velk" << cmdline << "\n" << before.err;
    // The rows that succeed are all help requests, so each must show a usage block, including the
    // row that expects no particular text.
    if (row.want.status == 0) {
      EXPECT_NE(before.out.find("Usage:\n"), std::string::npos) << "velk" << cmdline;
    }
  }
}

// A flag that needs a value fails when it is the last word. The short form's message quotes both
// the letter and the word it stood in, while the long form's names only the flag.
TEST(Cli, FlagValuesAndShorthands) {
  // The run-local -v is the variation, which needs a value.
  auto r = runVelk({"run-local", "-v"});
  EXPECT_EQ(r.status, 1);
  // Only the first line is compared, so changes to the usage of run-local do not break this test.
  // If there were no newline, find would give npos and the whole text would be compared.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: flag needs an argument: 'v' in -v");
  r = runVelk({"git", "auto-commit", "--message"});
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: flag needs an argument: --message");
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, ExtraWordsOfALeafAreIgnored) {
  // A leaf without an argument rule runs and ignores the extra words; the
  // handler answers (here: the tree's placeholder or its real work), not the
  // framework's unknown-command error.
  TempDir cwd;
  auto r = runVelk({"workspace", "info", "foo"}, {.cwd = cwd.path});
  EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.err;
  // Status 2 shows that the handler answered, because the framework's unknown-command error exits
  // with 1.
  EXPECT_EQ(r.status, 2) << r.err;  // not inside a git repository
}

// Checks a few fixed parts of each help page instead of the full text, so that wording can change
// freely. It also requires "help" plus the path to print exactly what the path plus "--help"
// prints.
TEST(Cli, EveryCommandHasHelpWithItsUseLine) {
  struct Row {
    std::vector<std::string> path;
    std::string useLine;
  };
  // Rows for groups, such as devices and git pre-commit, end in "[command]"; the others end in
  // "[flags]", with any positional arguments named before it.
  for (const Row& row : std::vector<Row>{
           {{"run-local"}, "  velk run-local [target] [device] [flags]\n"},
           {{"git", "auto-commit"}, "  velk git auto-commit [flags]\n"},
           {{"git", "pre-commit"}, "  velk git pre-commit [command]\n"},
           {{"git", "pre-commit", "check"}, "  velk git pre-commit check [flags]\n"},
           {{"git", "hooks", "install"}, "  velk git hooks install [flags]\n"},
           {{"devices"}, "  velk devices [command]\n"},
           {{"bootstrap"}, "  velk bootstrap [flags]\n"},
           {{"doctor"}, "  velk doctor [flags]\n"},
           {{"workspace", "list"}, "  velk workspace list [flags]\n"},
           {{"workspace", "info"}, "  velk workspace info [flags]\n"},
           {{"secrets", "login"}, "  velk secrets login [flags]\n"},
           {{"secrets", "status"}, "  velk secrets status [flags]\n"},
           {{"secrets", "edit"}, "  velk secrets edit [file] [flags]\n"},
           {{"secrets", "encrypt"}, "  velk secrets encrypt [file...] [flags]\n"},
           {{"secrets", "logout"}, "  velk secrets logout [flags]\n"},
           {{"tools", "ensure-sops"}, "  velk tools ensure-sops [flags]\n"},
           {{"cli-update", "check"}, "  velk cli-update check [flags]\n"},
           {{"cli-update", "update-now"}, "  velk cli-update update-now [flags]\n"},
           {{"completion", "zsh"}, "  velk completion zsh [flags]\n"},
       }) {
    // A copy, because the row is const and its path is needed again for the "help" form.
    auto args = row.path;
    args.push_back("--help");
    auto viaFlag = runVelk(args);
    EXPECT_EQ(viaFlag.status, 0);
    EXPECT_EQ(viaFlag.err, "");
    // Joining the heading to the use line requires the line to stand directly below "Usage:", with
    // its indent of two blanks.
    EXPECT_NE(viaFlag.out.find("Usage:\n" + row.useLine), std::string::npos) << viaFlag.out;
    std::string name = row.path.back();
    EXPECT_NE(viaFlag.out.find("  -h, --help"), std::string::npos) << viaFlag.out;
    // Only the last word of the path is named: "git hooks install" gives "help for install". The
    // flag and its description are searched for separately because the gap between them varies
    // with the command's longest flag.
    EXPECT_NE(viaFlag.out.find("help for " + name + "\n"), std::string::npos) << viaFlag.out;
    auto helpArgs = row.path;
    // The path {"git", "hooks", "install"} becomes "help git hooks install".
    helpArgs.insert(helpArgs.begin(), "help");
    auto viaHelp = runVelk(helpArgs);
    EXPECT_EQ(viaHelp.out, viaFlag.out);
  }
  auto tools = runVelk({"tools", "ensure-sops", "--help"});
  // Matched as one block, which also pins the order by long name: check, help, yes.
  EXPECT_NE(tools.out.find("      --check   Only check availability (exit 1 if missing)\n"
                           "  -h, --help    help for ensure-sops\n"
                           "      --yes     Install without confirmation prompt\n"),
            std::string::npos)
      << tools.out;
  auto runLocal = runVelk({"run-local", "--help"});
  // The word "string" after the flag marks it as taking a value, which agrees with the
  // missing-argument error checked in FlagValuesAndShorthands.
  EXPECT_NE(runLocal.out.find("  -h, --help               help for run-local\n"
                              "  -v, --variation string   Whitelabel variation id\n"),
            std::string::npos)
      << runLocal.out;
}

}  // namespace
}  // namespace velk::test
