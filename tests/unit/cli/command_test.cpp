/*
 * Runs small command trees through Execute and completionAnswer and checks output, recorded
 * arguments, flag values and exit status. Harness builds the usual tree and collects both output
 * streams in strings; CompleterHarness adds completers to it. Parsed flags and recordings stay in
 * the harness, so the dispatch tables build a new one for each row. Some tests add a command or
 * swap a handler before executing, and the test of bound flags builds its own tree.
 */
#include <functional>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "cli/completion.h"
#include "support/console_lines.h"

namespace velk::cli {
namespace {
using test::kDie;
using test::kWarn;

// A small tree with a recording handler and a counting pre-run hook, so the
// framework's dispatch rules are observable without the product's handlers.
struct Harness {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  std::string out, err;
  int preRuns = 0;
  std::vector<std::string> gotArgs;
  std::string gotName;
  // Both sinks capture this, as do the pre-run hook and the recording handlers. A Harness must
  // therefore stay where it was constructed; after a move they would still write to the old
  // object.
  Streams io{[this](std::string_view s) { out += s; }, [this](std::string_view s) { err += s; }};

  Harness() {
    root->use = "tool";
    root->shortDesc = "A tool";
    root->version = "1.0";
    // Set on the root alone, yet it is expected to run before the handlers of sub-commands too.
    root->preRun = [this](const Streams&) { ++preRuns; };
    auto serve = std::make_unique<Command>();
    serve->use = "serve [dir]";
    serve->shortDesc = "Serve things";
    serve->args = {ArgRule::any, 0};
    // This flag takes a value, while the two below are switches. That difference decides whether
    // the next word is consumed, and it lets -qa be read as two flags.
    serve->addFlag(NewStringFlag("name", 'n', "", "Name to use"));
    serve->addFlag(NewBoolFlag("quiet", 'q', "Say less"));
    serve->addFlag(NewBoolFlag("all", 'a', "Everything"));
    serve->run = record();
    // serve() picks children[0], so this command has to be the first one added.
    root->add(std::move(serve));
    // The group gets no run handler, so executing it prints help and leaves the pre-run count at
    // 0.
    auto group = std::make_unique<Command>();
    group->use = "group";
    group->shortDesc = "A group";
    auto fail = std::make_unique<Command>();
    fail->use = "fail";
    fail->shortDesc = "Always fails";
    fail->run = [](Command&, const std::vector<std::string>&, const Streams&) -> base::Result<void> {
      return base::fail("it went wrong");
    };
    group->add(std::move(fail));
    auto hiddenLeaf = std::make_unique<Command>();
    hiddenLeaf->use = "secret";
    hiddenLeaf->shortDesc = "Hidden";
    hiddenLeaf->hidden = true;
    hiddenLeaf->run = record();
    group->add(std::move(hiddenLeaf));
    root->add(std::move(group));
    // Supplies the help and completion commands that later tests run and expect among the
    // completions.
    AddDefaultCommands(*root);
  }

  // Returns a handler that notes which command ran and with which positional arguments. An empty
  // gotName afterwards means that no recording handler was reached.
  Handler record() {
    return [this](Command& c, const std::vector<std::string>& args, const Streams&) -> base::Result<void> {
      gotName = c.name();
      gotArgs = args;
      return base::ok();
    };
  }

  // The words start after the program name. The error itself is dropped here, so a test that needs
  // the exit status calls Execute directly.
  bool exec(std::vector<std::string> args) { return Execute(*root, args, io).has_value(); }
  Command& serve() { return *root->children[0]; }
};

// A value may follow its flag as the next word, directly as in -nx, or after an equals sign. Only
// the first equals sign splits, so --name=a=b gives a=b. After "--" even -q is positional, and a
// lone "-" is an ordinary argument.
TEST(Dispatch, FlagsAndPositionalArgumentsMix) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
    std::string name;
    bool quiet, all;
  } cases[] = {
      {{"serve", "a", "--name", "x", "b"}, {"a", "b"}, "x", false, false},
      {{"serve", "-n", "x", "a"}, {"a"}, "x", false, false},
      {{"serve", "-nx", "a"}, {"a"}, "x", false, false},
      {{"serve", "-n=x"}, {}, "x", false, false},
      {{"serve", "--name=a=b"}, {}, "a=b", false, false},
      {{"serve", "-qa", "z"}, {"z"}, "", true, true},
      {{"serve", "--quiet=false", "-a"}, {}, "", false, true},
      {{"serve", "--", "-q", "--name"}, {"-q", "--name"}, "", false, false},
      {{"--", "serve"}, {}, "", false, false},
      {{"serve", "-"}, {"-"}, "", false, false},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_TRUE(h.exec(c.args)) << h.err;
    if (c.args[0] == "--") {
      // "--" before any command word leaves the root, which prints its help.
      EXPECT_EQ(h.gotName, "");
      EXPECT_NE(h.out.find("Usage:"), std::string::npos);
      // No handler ran in this row, so there are no recorded arguments or flag values to compare.
      continue;
    }
    EXPECT_EQ(h.gotArgs, c.want);
    EXPECT_EQ(h.serve().stringFlag("name"), c.name);
    EXPECT_EQ(h.serve().boolFlag("quiet"), c.quiet);
    EXPECT_EQ(h.serve().boolFlag("all"), c.all);
  }
}

// The count tells a handler from output made by the framework itself. "help" and "completion bash"
// are commands with handlers and count 1; --help, --version, a bare group and words that fail to
// parse stop before the hook.
TEST(Dispatch, PreRunRunsOnlyBeforeHandlers) {
  struct Case {
    std::vector<std::string> args;
    int preRuns;
  } cases[] = {
      {{"serve"}, 1},
      {{"serve", "--help"}, 0},
      {{"--version"}, 0},
      {{}, 0},
      {{"group"}, 0},
      {{"help"}, 1},
      {{"help", "serve"}, 1},
      {{"completion", "bash"}, 1},
      {{"completion"}, 0},
      {{"__complete", "se"}, 0},
      {{"serve", "--bogus"}, 0},
      {{"nosuch"}, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    // The result is ignored on purpose, since rows such as the unknown command fail and just the
    // count matters.
    h.exec(c.args);
    EXPECT_EQ(h.preRuns, c.preRuns) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

// The error line and the usage both go to the error stream, and standard output stays empty. The
// usage shows the full path, tool group fail.
TEST(Dispatch, HandlerErrorPrintsErrorLineAndUsage) {
  Harness h;
  EXPECT_FALSE(h.exec({"group", "fail"}));
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err,
            "Error: it went wrong\n"
            "Usage:\n  tool group fail [flags]\n\nFlags:\n  -h, --help   help for fail\n\n");
}

// Stands for a temporary file or a terminal mode a handler holds while
// something below it refuses.
struct Guard {
  // Points at a flag owned by the test, which has to outlive the guard because the destructor
  // writes through it.
  bool* released;
  ~Guard() { *released = true; }
};

base::Result<void> refuseBelow(int status) { return base::refuse(status, "port {} is taken", 8080); }

// Covers the ways a handler can end. A refusal prints its own line and keeps its status, a silent
// exit prints nothing but keeps its status, a plain failure adds the usage and gives 1, and
// success gives 0.
TEST(Dispatch, RefusalPrintsItsLineOnceWithoutUsageAndGivesItsStatus) {
  struct Case {
    std::function<base::Result<void>()> below;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {[] { return refuseBelow(2); }, kDie + "port 8080 is taken\n", 2},
      {[] { return refuseBelow(1); }, kDie + "port 8080 is taken\n", 1},
      {[] { return base::Result<void>(base::exitSilently(3)); }, "", 3},
      {[] { return base::Result<void>(base::fail("it went wrong")); },
       "Error: it went wrong\nUsage:\n  tool stop [flags]\n\nFlags:\n  -h, --help   help for stop\n\n", 1},
      {[] { return base::ok(); }, "", 0},
  };
  for (const auto& c : cases) {
    Harness h;
    bool released = false;
    auto stop = std::make_unique<Command>();
    stop->use = "stop";
    stop->shortDesc = "Stops";
    // Captures the row and the released flag by reference. That holds because Execute runs the
    // handler within the same loop iteration.
    stop->run = [&](Command&, const std::vector<std::string>&, const Streams&) -> base::Result<void> {
      // The destructor sets the flag when the handler returns. If a refusal ended the process on
      // the spot instead of travelling back as a result, this cleanup would be skipped.
      Guard guard{&released};
      if (auto r = c.below(); !r) return r;
      return base::ok();
    };
    h.root->add(std::move(stop));
    // Calls Execute directly because ExitStatus needs the whole result, which exec reduces to a
    // bool.
    auto r = Execute(*h.root, {"stop"}, h.io);
    EXPECT_EQ(h.err, c.err);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(ExitStatus(r), c.status) << c.err;
    EXPECT_TRUE(released) << "the handler's guard is released before the program ends";
  }
}

// Wrapping normally puts context in front, giving "start app: boom". A refusal is already the line
// meant for the user, so its message, kind and code pass through unchanged.
TEST(Dispatch, RefusalKeepsItsLineThroughWrapping) {
  base::Error refused = refuseBelow(1).error();
  base::Error wrapped = base::wrap(refused, "start {}", "app");
  EXPECT_EQ(wrapped.message, "port 8080 is taken");
  EXPECT_EQ(wrapped.kind, base::ErrorKind::refusal);
  EXPECT_EQ(wrapped.code, 1);
  EXPECT_EQ(base::wrap(base::Error{"boom"}, "start {}", "app").message, "start app: boom");
}

TEST(Dispatch, HiddenCommandsRunButAreNotListedOrSuggested) {
  Harness h;
  EXPECT_TRUE(h.exec({"group", "secret"}));
  EXPECT_EQ(h.gotName, "secret");
  // A second harness keeps the output of the first run out of the search for the hidden name.
  Harness g;
  EXPECT_TRUE(g.exec({"group"}));
  EXPECT_EQ(g.out.find("secret"), std::string::npos) << g.out;
  Harness s;
  EXPECT_FALSE(s.exec({"serv"}));
  EXPECT_NE(s.err.find("Did you mean this?\n\tserve\n"), std::string::npos) << s.err;
  EXPECT_EQ(completionAnswer(*g.root, {"group", ""}, false), "fail\n");
}

TEST(Dispatch, UnknownWordAfterFlagValueIsNotACommand) {
  // The value of a string flag is skipped while looking for sub-commands.
  Harness h;
  // "group" is also the name of a command, so failing to skip the flag's value would lead dispatch
  // away from serve.
  EXPECT_TRUE(h.exec({"serve", "--name", "group"}));
  EXPECT_EQ(h.gotName, "serve");
  EXPECT_EQ(h.serve().stringFlag("name"), "group");
}

TEST(Dispatch, HelpAndVersionFlagsBeforeTheCommandPath) {
  Harness h;
  // The flag comes first, but the help shown belongs to the command the remaining words lead to.
  // That command's handler, which would fail, doesn't run.
  EXPECT_TRUE(h.exec({"-h", "group", "fail"})) << h.err;
  EXPECT_TRUE(h.out.starts_with("Always fails\n\nUsage:\n  tool group fail [flags]\n")) << h.out;
  EXPECT_EQ(h.preRuns, 0);

  Harness v;
  // The words resolve to serve, which has no v shorthand, so the error carries serve's usage and
  // the handler isn't reached.
  EXPECT_FALSE(v.exec({"-v", "serve", "x"}));
  EXPECT_EQ(v.gotName, "");
  EXPECT_TRUE(v.err.starts_with("Error: unknown shorthand flag: 'v' in -v\nUsage:\n  tool serve [dir] [flags]\n"))
      << v.err;

  // A sub-command's own flag of the same letter still takes its value.
  Harness n;
  // An explicit false turns the help flag off again, so serve runs and takes "group" as the value
  // of -n.
  EXPECT_TRUE(n.exec({"--help=false", "serve", "-n", "group"})) << n.err;
  EXPECT_EQ(n.gotName, "serve");
  EXPECT_EQ(n.serve().stringFlag("name"), "group");
}

// "hel" is as close to help as "serv" is to serve, yet the message has no suggestion block.
TEST(Dispatch, HelpIsNeverSuggested) {
  Harness h;
  EXPECT_FALSE(h.exec({"hel"}));
  EXPECT_EQ(h.err, "Error: unknown command \"hel\" for \"tool\"\nRun 'tool --help' for usage.\n");
}

// The words after help are completed as a command path, with names sorted and hidden ones left
// out. The last argument of completionAnswer adds descriptions, separated from the name by a tab.
TEST(Completion, HelpCompletesCommandPaths) {
  Harness h;
  EXPECT_EQ(completionAnswer(*h.root, {"help", ""}, false), "completion\ngroup\nhelp\nserve\n");
  EXPECT_EQ(completionAnswer(*h.root, {"help", "group", ""}, false), "fail\n");
  EXPECT_EQ(completionAnswer(*h.root, {"help", "s"}, true), "serve\tServe things\n");
  EXPECT_EQ(completionAnswer(*h.root, {"help", "--"}, false), "--help\n");
}

// The longest entry, "-n, --name string", has 17 characters, and the descriptions start three
// blanks after it. Flags are listed by name rather than in the order they were added, with the
// built-in help among them.
TEST(Help, FlagColumnsAlignThreeBlanksAfterTheLongest) {
  Harness h;
  EXPECT_TRUE(h.exec({"serve", "-h"}));
  EXPECT_EQ(h.out,
            "Serve things\n\n"
            "Usage:\n  tool serve [dir] [flags]\n\n"
            "Flags:\n"
            "  -a, --all           Everything\n"
            "  -h, --help          help for serve\n"
            "  -n, --name string   Name to use\n"
            "  -q, --quiet         Say less\n");
}

// The build is compared as text, not as a number: "0" is left out, but "00" stays.
TEST(Version, LabelOmitsEmptyAndZeroBuild) {
  EXPECT_EQ(VersionLabel("0.3.10", "25"), "0.3.10-25");
  EXPECT_EQ(VersionLabel("0.3.10", "0"), "0.3.10");
  EXPECT_EQ(VersionLabel("0.3.10", ""), "0.3.10");
  EXPECT_EQ(VersionLabel("0.3.10", "00"), "0.3.10-00");
}

TEST(Flags, BoundFlagsFillTheirOptionsFields) {
  struct Options {
    // The starting values differ from the flags' defaults. The row without flags can pass only if
    // the defaults are written into the bound fields as well.
    std::string name = "stale";
    bool quiet = true;
  };
  struct Case {
    std::vector<std::string> args;
    std::string name;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {{"run"}, "fallback", false},
      {{"run", "-qn", "x"}, "x", true},
      {{"run", "--name=y", "--quiet=false"}, "y", false},
  };
  for (const auto& c : cases) {
    // Declared before root because the flags hold the addresses of its members, so it is destroyed
    // after them.
    Options opts;
    Options seen;
    Command root;
    root.use = "tool";
    auto run = std::make_unique<Command>();
    run->use = "run";
    run->addFlag(NewStringFlag("name", 'n', "fallback", "Name to use", &opts.name));
    run->addFlag(NewBoolFlag("quiet", 'q', "Say less", &opts.quiet));
    run->run = [&](Command&, const std::vector<std::string>&, const Streams&) -> base::Result<void> {
      // The copy is taken inside the handler, which proves that the fields are filled before it
      // runs and not just by the time Execute returns.
      seen = opts;
      return base::ok();
    };
    root.add(std::move(run));
    std::string err;
    Streams io{[](std::string_view) {}, [&](std::string_view s) { err += s; }};
    EXPECT_TRUE(Execute(root, c.args, io).has_value()) << err;
    EXPECT_EQ(seen.name, c.name);
    EXPECT_EQ(seen.quiet, c.quiet);
  }
}

TEST(Dispatch, HandlerSpeaksThroughTheStreamsItIsHanded) {
  Harness h;
  // Replaces the recording handler. io.out writes the text as given, while io.warn formats it,
  // adds the warning prefix and a line feed, and writes to the error stream.
  h.serve().run = [](Command&, const std::vector<std::string>&, const Streams& io) -> base::Result<void> {
    io.out("data\n");
    io.warn("careful {}", 1);
    return base::ok();
  };
  EXPECT_TRUE(h.exec({"serve"})) << h.err;
  EXPECT_EQ(h.out, "data\n");
  EXPECT_EQ(h.err, kWarn + "careful 1\n");
}

}  // namespace
}  // namespace velk::cli

namespace velk::cli {
namespace {

// serve with an argument completer that records what it was asked, and a
// value completer on --name.
struct CompleterHarness : Harness {
  // Each call of the argument completer adds one entry here and one to partials, so equal indexes
  // belong to the same call.
  std::vector<std::vector<std::string>> asked;
  std::vector<std::string> partials;
  CompleterHarness() {
    // Returns the same candidates whatever the partial word is, so any narrowing seen in the
    // answers is done by completionAnswer.
    serve().completeArgs = [this](Command&, const std::vector<std::string>& args, std::string_view partial) {
      asked.push_back(args);
      partials.emplace_back(partial);
      return std::vector<Candidate>{{"alpha", "First"}, {"beta two", "Has a blank"}, {"bad\tword", "new\nline"}};
    };
    serve().findFlag("name")->completeValue = [](std::string_view) {
      return std::vector<Candidate>{{"ann", "A"}, {"bob", ""}};
    };
  }
  std::string ask(std::vector<std::string> words, bool desc = false) { return completionAnswer(*root, words, desc); }
};

// The last word is the one being completed and arrives with its shell quoting removed. The words
// before it are passed on without flags and their values: x -q y a gives the arguments x and y
// with the partial word a.
TEST(Completion, ArgumentCompleterGetsThePositionalArgumentsSoFar) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> args;
    std::string partial;
  } cases[] = {
      {{"serve", ""}, {}, ""},
      {{"serve", "x", "-q", "y", "a"}, {"x", "y"}, "a"},
      {{"serve", "--name", "v", "x", ""}, {"x"}, ""},
      {{"serve", "-n", "v", "\"be"}, {}, "be"},
      {{"serve", "--", "-x", "'al"}, {"-x"}, "al"},
      // What the user typed to keep a blank or a bar in the word.
      {{"serve", "beta\\ t"}, {}, "beta t"},
      {{"serve", "34\\|pix"}, {}, "34|pix"},
      {{"serve", "\"34|pixel 8\" "}, {}, "34|pixel 8 "},
      {{"serve", "'a\\ b'"}, {}, "a\\ b"},
      // A backslash before a letter is a Windows path's.
      {{"serve", "dir\\sub"}, {}, "dir\\sub"},
  };
  for (const Case& c : cases) {
    CompleterHarness h;
    h.ask(c.words);
    // Checks for exactly one call, and stops before indexing what could be an empty vector.
    ASSERT_EQ(h.asked.size(), 1u) << c.words.back();
    EXPECT_EQ(h.asked[0], c.args) << c.words.back();
    EXPECT_EQ(h.partials[0], c.partial) << c.words.back();
  }
}

TEST(Completion, CandidatesAreFilteredByThePartialWordAndEscaped) {
  CompleterHarness h;
  // In the answer a tab separates name from description and a line feed ends the entry, so both
  // are escaped when they occur inside a candidate.
  EXPECT_EQ(h.ask({"serve", ""}, true), "alpha\tFirst\nbeta two\tHas a blank\nbad\\tword\tnew\\nline\n");
  EXPECT_EQ(h.ask({"serve", "b"}), "beta two\nbad\\tword\n");
  // An opening quote the shell hands over is no part of the word.
  EXPECT_EQ(h.ask({"serve", "\"be"}), "beta two\n");
  EXPECT_EQ(h.ask({"serve", "z"}), "");
  // A flag is still completed as a flag.
  EXPECT_EQ(h.ask({"serve", "--q"}), "--quiet\n");
}

TEST(Completion, FlagValuesComeFromTheFlagsCompleter) {
  CompleterHarness h;
  // An entry with an empty description gets no trailing tab.
  EXPECT_EQ(h.ask({"serve", "--name", ""}, true), "ann\tA\nbob\n");
  EXPECT_EQ(h.ask({"serve", "-n", "b"}), "bob\n");
  // The flag and its value are one word here, so the answer repeats the --name= part in front of
  // the candidate.
  EXPECT_EQ(h.ask({"serve", "--name=a"}), "--name=ann\n");
  EXPECT_EQ(h.ask({"serve", "--quiet=t"}), "");
  // Completing a flag's value must not consult the completer for positional arguments.
  EXPECT_TRUE(h.asked.empty());
}

// Without a completer the answer is empty, both for arguments and for a flag's value, while a
// group still offers its visible sub-commands.
TEST(Completion, CommandsWithoutCompleterOfferNoArguments) {
  Harness h;
  EXPECT_EQ(completionAnswer(*h.root, {"serve", ""}, false), "");
  EXPECT_EQ(completionAnswer(*h.root, {"serve", "--name", ""}, false), "");
  EXPECT_EQ(completionAnswer(*h.root, {"group", ""}, false), "fail\n");
}

}  // namespace
}  // namespace velk::cli
