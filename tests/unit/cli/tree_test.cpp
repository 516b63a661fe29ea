/*
 * Checks that help, shell completion, suggestions and the tree walk agree on which commands and
 * flags a user is offered. Most tests build a fresh Tree, reach a command by its space-separated
 * path, and compare the walk's answer with the text that HelpText and completionAnswer print. The
 * text is first cut into plain name lists, so one wanted list can serve several sources. The flag
 * tests also cover what happens when the framework's own flags meet a command's flags, or are
 * declared more than once.
 */
#include "cli/tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/find.h"

namespace velk::cli {
namespace {

// A handler that does nothing and succeeds. The tests need it only because a command counts as
// runnable once run is set.
Handler noop() {
  return [](Command&, const std::vector<std::string>&, const Streams&) -> base::Result<void> { return base::ok(); };
}

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(path);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The defaults describe a visible, runnable leaf, so {"fail"} is enough for one. {"group", false}
// makes a group without a handler and {"whisper", true, true} a hidden leaf.
struct Spec {
  std::string use;
  bool runnable = true;
  bool hidden = false;
};

// Hands the new command to the parent and returns a reference to it there, so that the caller can
// add children or flags below it.
Command& add(Command& parent, const Spec& s) {
  auto c = std::make_unique<Command>();
  c->use = s.use;
  // Needs use to be set already, since name() is taken from it: "serve [dir]" gives "serve".
  c->shortDesc = "About " + c->name();
  if (s.runnable) c->run = noop();
  c->hidden = s.hidden;
  return parent.add(std::move(c));
}

// Every shape the listings tell apart: runnable and hidden leaves, empty
// groups, groups whose only runnable child is hidden, nested groups, a
// hidden group over a runnable child, and the framework's own commands.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>();

  Tree() {
    root->use = "tool";
    root->shortDesc = "A tool";
    root->version = "1.0";
    Command& serve = add(*root, {"serve [dir]"});
    serve.addFlag(NewStringFlag("name", 'n', "", "Name to use"));
    serve.addFlag(NewBoolFlag("trace", 0, "Trace", nullptr));
    // Hides trace, the flag added just before. A flag added in between would be hidden in its
    // place, and --trace would turn up in the lists for serve.
    serve.flags.back().hidden = true;
    add(*root, {"whisper", true, true});
    Command& group = add(*root, {"group", false});
    add(group, {"fail"});
    add(group, {"quiet", true, true});
    add(*root, {"empty", false});
    Command& shadow = add(*root, {"shadow", false});
    add(shadow, {"only", true, true});
    Command& nest = add(*root, {"nest", false});
    Command& inner = add(nest, {"inner", false});
    add(inner, {"leaf"});
    add(inner, {"bare", false});
    Command& ghost = add(*root, {"ghost", false, true});
    add(ghost, {"visible"});
    // Brings in help and completion, the latter with one sub-command for each shell. The wanted
    // lists below count on them.
    AddDefaultCommands(*root);
  }

  // An empty path has no words and so gives the root.
  Command& at(const std::string& path) {
    Command* c = root.get();
    for (const auto& w : split(path)) {
      c = findChild(*c, w);
      // A mistyped path in a case table ends the test with the path in the message, instead of a
      // null dereference.
      if (!c) throw std::runtime_error("no command " + path);
    }
    return *c;
  }
};

std::vector<std::string> names(const std::vector<Command*>& cmds) {
  std::vector<std::string> out;
  for (const Command* c : cmds) out.push_back(c->name());
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The first word of each line of a help section ("Available Commands:",
// "Flags:"), up to the blank line that ends it; for flags the long form.
std::vector<std::string> section(const std::string& help, const std::string& title) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines(help)) {
    // Only a line equal to the whole title starts the section. A title that is absent gives an
    // empty list, which is what the cases for "shadow" and "empty" want.
    if (l == title) {
      in = true;
      continue;
    }
    if (!in) continue;
    if (l.empty()) break;
    // Reading by words drops the indentation and the description. From "  -h, --help   help for
    // serve" the first word is "-h,", so the next one, "--help", is taken.
    std::istringstream cells(l);
    std::string w;
    cells >> w;
    if (w.starts_with("-") && !w.starts_with("--")) cells >> w;  // the "-h," before "--help"
    out.push_back(w);
  }
  return out;
}

// Builds the command line that completion sees: the finished words, then the one still being
// typed. "nest inner" with "" gives {"nest", "inner", ""}, which asks for everything that may
// follow inner.
std::vector<std::string> words(const std::vector<std::string>& path, const std::string& current) {
  std::vector<std::string> out = path;
  out.push_back(current);
  return out;
}

// A command is available when it is not hidden and either runs itself or has an available child.
// So "nest" counts through "nest inner leaf" two levels down, while "shadow" does not, its only
// child being hidden. The test looks down and not up: "ghost visible" is available under a hidden
// parent.
TEST(Tree, AvailabilityOfEveryShape) {
  struct Case {
    std::string path;
    bool available;
  };
  const std::vector<Case> cases = {
      {"serve", true},      {"whisper", false},        {"group", true},
      {"group fail", true}, {"group quiet", false},    {"empty", false},
      {"shadow", false},    {"shadow only", false},    {"nest", true},
      {"nest inner", true}, {"nest inner leaf", true}, {"nest inner bare", false},
      {"ghost", false},     {"ghost visible", true},   {"help", true},
      {"completion", true}, {"completion bash", true},
  };
  Tree t;
  for (const auto& c : cases) EXPECT_EQ(isAvailable(t.at(c.path)), c.available) << c.path;
}

// The name alone does not decide: a second command called help, placed under group, must not be
// taken for the framework's one.
TEST(Tree, RootHelpIsTheHelpDirectlyBelowTheRoot) {
  Tree t;
  Command& deeper = add(t.at("group"), {"help"});
  EXPECT_TRUE(isRootHelp(t.at("help")));
  EXPECT_FALSE(isRootHelp(deeper));
  EXPECT_FALSE(isRootHelp(*t.root));
  EXPECT_FALSE(isRootHelp(t.at("serve")));
}

// The sub-commands help lists, completion offers and the walk reports are one
// list, by name, for every command of the tree.
TEST(Tree, HelpAndCompletionOfferTheSameSubCommands) {
  struct Case {
    std::string path;
    std::vector<std::string> want;
  };
  // Tree adds serve before group and nest, so the wanted order for the root also proves the
  // sorting. "ghost" is missing from the root's list, yet still lists its own child once the user
  // names it.
  const std::vector<Case> cases = {
      {"", {"completion", "group", "help", "nest", "serve"}},
      {"group", {"fail"}},
      {"nest", {"inner"}},
      {"nest inner", {"leaf"}},
      {"shadow", {}},
      {"empty", {}},
      {"ghost", {"visible"}},
      {"completion", {"bash", "fish", "powershell", "zsh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.empty() ? "(root)" : c.path);
    Tree t;
    Command& cmd = t.at(c.path);
    EXPECT_EQ(names(availableChildren(cmd)), c.want);
    EXPECT_EQ(section(HelpText(cmd), "Available Commands:"), c.want);
    // Without descriptions the answer is one bare name per line, so its lines compare directly
    // with the walk.
    EXPECT_EQ(lines(completionAnswer(*t.root, words(split(c.path), ""), false)), c.want);
  }
}

// Words after help are followed as a command path, so "help nest" offers the children of nest and
// not those of the root.
TEST(Tree, HelpTopicsAreTheOfferedCommands) {
  Tree t;
  EXPECT_EQ(lines(completionAnswer(*t.root, {"help", ""}, false)), names(availableChildren(*t.root)));
  EXPECT_EQ(lines(completionAnswer(*t.root, {"help", "nest", ""}, false)), std::vector<std::string>{"inner"});
}

TEST(Tree, SuggestionsAreOfferedCommandsOnly) {
  struct Case {
    std::string typed;
    std::string suggested;  // empty: no suggestion
  };
  // Each typed word is one letter short of a real command. "hel" gets no suggestion although help
  // is available, so suggestions are a narrower list than the one help prints.
  const std::vector<Case> cases = {
      {"serv", "\tserve\n"}, {"grou", "\tgroup\n"}, {"whisp", ""}, {"empt", ""},
      {"shado", ""},         {"ghos", ""},          {"hel", ""},   {"nes", "\tnest\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto found = find(*t.root, {c.typed});
    ASSERT_FALSE(found) << c.typed;
    const std::string& msg = found.error().message;
    if (c.suggested.empty()) {
      EXPECT_EQ(msg.find("Did you mean this?"), std::string::npos) << msg;
    } else {
      // Matching the end of the message shows that nothing follows the one suggestion.
      EXPECT_TRUE(msg.ends_with("\n\nDid you mean this?\n" + c.suggested)) << msg;
    }
  }
}

// The flags help lists and completion offers for "--" are the same, the
// framework's help and version flags among them, hidden ones in neither.
TEST(Tree, HelpAndCompletionOfferTheSameFlags) {
  struct Case {
    std::string path;
    std::vector<std::string> want;
  };
  // --version appears at the root only, and serve's hidden trace flag is absent. A group that
  // cannot run still offers --help.
  const std::vector<Case> cases = {
      {"", {"--help", "--version"}},
      {"serve", {"--help", "--name"}},
      {"group", {"--help"}},
      {"group fail", {"--help"}},
      {"nest inner leaf", {"--help"}},
      {"help", {"--help"}},
      {"completion bash", {"--help", "--no-descriptions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.empty() ? "(root)" : c.path);
    Tree t;
    std::string answer = completionAnswer(*t.root, words(split(c.path), "--"), false);
    EXPECT_EQ(lines(answer), c.want);
    std::vector<std::string> offered;
    for (const Flag* f : offeredFlags(t.at(c.path))) offered.push_back("--" + f->name);
    EXPECT_EQ(offered, c.want);
    EXPECT_EQ(section(HelpText(t.at(c.path)), "Flags:"), c.want);
  }
}

// A lone "-" offers the long forms and not the letters, while "--h" narrows the list to help. The
// description carries the name of the command asked about.
TEST(Tree, CompletionDescribesTheFrameworkFlagsAsHelpDoes) {
  Tree t;
  EXPECT_EQ(completionAnswer(*t.root, {"-"}, true), "--help\thelp for tool\n--version\tversion for tool\n");
  EXPECT_EQ(completionAnswer(*t.root, {"serve", "--h"}, true), "--help\thelp for serve\n");
  EXPECT_NE(HelpText(t.at("serve")).find("  -h, --help          help for serve\n"), std::string::npos);
}

// A letter the command already uses stays with it, and the framework's flag loses its shorthand:
// with host on 'h' the result is "help/- host/h". A help flag of the command's own replaces the
// framework's one entirely.
TEST(Tree, FrameworkFlagsAreDeclaredOnceAndYieldTheirLetters) {
  struct Case {
    const char* name;
    std::vector<Flag> own;
    bool atRoot;
    std::string want;  // "name/letter" of each offered flag
  };
  const std::vector<Case> cases = {
      {"a plain command", {}, false, "help/h"},
      {"a root with a version", {}, true, "help/h version/v"},
      {"-h taken", {NewStringFlag("host", 'h', "", "Host")}, false, "help/- host/h"},
      {"-v taken at the root", {NewBoolFlag("verbose", 'v', "Loud")}, true, "help/h verbose/v version/-"},
      {"help declared by the command", {NewBoolFlag("help", 'x', "Own help")}, false, "help/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command root;
    root.use = "tool";
    // Set in every case, so the cases on the sub-command also show that a version at the root
    // gives no version flag below it.
    root.version = "1.0";
    Command* cmd = &root;
    if (!c.atRoot) {
      auto sub = std::make_unique<Command>();
      sub->use = "sub";
      sub->run = noop();
      cmd = &root.add(std::move(sub));
    }
    for (const Flag& f : c.own) cmd->addFlag(f);
    ensureDefaultFlags(*cmd);
    // The second call must change nothing; a repeated declaration would show up as a duplicate in
    // got.
    ensureDefaultFlags(*cmd);
    std::string got;
    for (const Flag* f : offeredFlags(*cmd)) {
      if (!got.empty()) got += " ";
      got += f->name + "/" + (f->shorthand ? std::string(1, f->shorthand) : "-");
    }
    EXPECT_EQ(got, c.want);
  }
}

// Running a command and completing on the same tree must not declare the framework's flags twice,
// neither on the command that ran nor on the root.
TEST(Tree, CompletionAfterARunOffersEachFlagOnce) {
  Tree t;
  std::string out, err;
  Streams io{[&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; }};
  ASSERT_TRUE(Execute(*t.root, {"serve", "--help"}, io)) << err;
  EXPECT_EQ(completionAnswer(*t.root, {"serve", "--"}, false), "--help\n--name\n");
  EXPECT_EQ(completionAnswer(*t.root, {"--"}, false), "--help\n--version\n");
}

}  // namespace
}  // namespace velk::cli
