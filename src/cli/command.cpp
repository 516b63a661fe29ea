/*
 * Finds the command that the arguments name, parses its flags and runs its handler. Execute
 * answers completion requests first; otherwise find walks down the tree and hands the remaining
 * arguments to executeFound, which sorts them into flag values and positional words, checks the
 * count and calls run. The walk only steps over flags, and their names and values are checked
 * later against the command it found. Flag values live in the tree and are mirrored into bound
 * fields, so they persist if the same tree is executed again.
 */
#include "cli/command.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/quote.h"
#include "base/strings.h"
#include "cli/completion.h"
#include "cli/find.h"
#include "cli/tree.h"
#include "output/console.h"

namespace velk::cli {

std::string Command::name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::path() const { return parent ? parent->path() + " " + name() : name(); }

Command& Command::root() { return parent ? parent->root() : *this; }

// The child keeps a raw pointer to this command, which must therefore stay at its address from now
// on. The returned reference survives later additions, because the vector holds each child through
// a unique_ptr.
Command& Command::add(std::unique_ptr<Command> child) {
  child->parent = this;
  children.push_back(std::move(child));
  return *children.back();
}

// The default is written to the bound field at once, so the field is valid before any parsing. The
// returned reference points into the flags vector and may dangle after the next addFlag.
Flag& Command::addFlag(Flag f) {
  f.value = f.defValue;
  if (f.boundString) *f.boundString = f.value;
  if (f.boundBool) *f.boundBool = f.value == "true";
  flags.push_back(std::move(f));
  return flags.back();
}

Flag* Command::findFlag(std::string_view longName) {
  for (auto& f : flags)
    if (f.name == longName) return &f;
  return nullptr;
}

// Flags without a shorthand store 0, so the extra test keeps a NUL character from matching them.
Flag* Command::findShorthand(char c) {
  for (auto& f : flags)
    if (f.shorthand != 0 && f.shorthand == c) return &f;
  return nullptr;
}

std::string Command::stringFlag(std::string_view longName) {
  Flag* f = findFlag(longName);
  return f ? f->value : std::string();
}

bool Command::boolFlag(std::string_view longName) {
  Flag* f = findFlag(longName);
  return f && f->value == "true";
}

Flag NewBoolFlag(std::string name, char shorthand, std::string usage, bool* into) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.type = FlagType::boolean;
  f.defValue = f.value = "false";
  f.usage = std::move(usage);
  f.boundBool = into;
  return f;
}

Flag NewStringFlag(std::string name, char shorthand, std::string defValue, std::string usage, std::string* into) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.type = FlagType::string;
  // Copied before the next line moves defValue away; in the other order value would not reliably
  // hold the default.
  f.value = defValue;
  f.defValue = std::move(defValue);
  f.usage = std::move(usage);
  f.boundString = into;
  return f;
}

std::string VersionLabel(const std::string& version, const std::string& build) {
  if (build.empty() || build == "0") return version;
  return version + "-" + build;
}

namespace {

// Flags that take no value on the command line. A flag the command does not
// declare is looked for on the commands above it, so `-h` or the root's `-v`
// given before a sub-command's name does not swallow that name.
bool isBoolFlag(Command& cmd, std::string_view longName) {
  // The nearest declaration decides, so a sub-command can reuse a name from above with another
  // type.
  for (Command* c = &cmd; c; c = c->parent)
    if (Flag* f = c->findFlag(longName)) return f->type == FlagType::boolean;
  return false;
}

bool isBoolShorthand(Command& cmd, std::string_view s) {
  if (s.size() != 1) return false;
  for (Command* c = &cmd; c; c = c->parent)
    if (Flag* f = c->findShorthand(s[0])) return f->type == FlagType::boolean;
  return false;
}

// True when s is a flag that consumes the next word as its value. Unknown
// flags count as taking a value, which keeps the walk from mistaking a value
// for a sub-command.
bool takesNextWord(Command& cmd, std::string_view s) {
  if (s.find('=') != std::string_view::npos) return false;
  if (s.starts_with("--")) return !isBoolFlag(cmd, s.substr(2));
  // Just a lone letter such as -o is looked up; a longer form such as -ofile is taken to carry its
  // value.
  if (s.starts_with("-") && s.size() == 2) return !isBoolShorthand(cmd, s.substr(1));
  return false;
}

// The words of args that are neither flags nor flag values.
std::vector<std::string> stripFlags(const std::vector<std::string>& args, Command& cmd) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (takesNextWord(cmd, s)) {
      // With at most one word left, that word is the flag's value and no command name can follow.
      // For {"-o", "x"}, 2 - 0 - 1 is 1, so the loop ends.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// Removes the first x that stands as a command word and keeps everything else in order for the
// later flag parse. Flag values must be stepped over as in stripFlags: in {"--name", "tools",
// "tools"}, with --name taking a value, position 1 is skipped and the word at position 2 is
// removed.
std::vector<std::string> argsMinusFirst(const std::vector<std::string>& args, const std::string& x, Command& cmd) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (takesNextWord(cmd, s)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == x) {
      std::vector<std::string> rest(args.begin(), args.begin() + static_cast<long>(pos));
      rest.insert(rest.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return rest;
    }
  }
  return args;
}

// Levenshtein distance without regard to ASCII case, kept in two rows: prev[j] is the cost of
// turning the bytes of s handled so far into the first j bytes of t. "Tols" against "tools" gives
// 1, for one insertion.
size_t editDistance(std::string_view a, std::string_view b) {
  std::string s = base::toLower(a), t = base::toLower(b);
  std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row becomes prev, which is why the answer is read from there; it also holds
    // when s is empty and no row was filled.
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

// In the order of the command list, and never `help`, which is no command
// anyone meant to type.
std::string suggestionsFor(Command& cmd, const std::string& typed) {
  std::string out;
  std::string lowered = base::toLower(typed);
  for (const Command* c : availableChildren(cmd)) {
    if (isRootHelp(*c)) continue;
    std::string name = c->name();
    // Either test is enough: "comp" is 6 edits away from "completion" but is offered as its
    // prefix, and "tols" is offered "tools" by distance.
    if (editDistance(typed, name) <= 2 || base::toLower(name).starts_with(lowered)) out += fmt::format("\t{}\n", name);
  }
  return out.empty() ? out : "\n\nDid you mean this?\n" + out;
}

Found walk(Command& cmd, const std::vector<std::string>& args) {
  // The default flags must be declared before stripFlags runs, since an undeclared flag counts as
  // taking a value and would swallow the command name after it.
  ensureDefaultFlags(cmd);
  auto words = stripFlags(args, cmd);
  if (words.empty()) return {&cmd, args};
  Command* next = findChild(cmd, words[0]);
  if (!next) return {&cmd, args};
  // The name is removed under the flag rules of cmd, the same ones that found it. Each level takes
  // off one name, so "tools ensure-sops x" leaves "ensure-sops x" for tools and then "x" for its
  // child.
  return walk(*next, argsMinusFirst(args, words[0], cmd));
}

}  // namespace

base::Result<Found> find(Command& root, const std::vector<std::string>& args) {
  Found found = walk(root, args);
  Command& cmd = *found.cmd;
  // A walk that ends at the root with a word left has met a name no child bears. Below the root
  // such words are kept, and executeFound deals with them.
  if (cmd.args.rule == ArgRule::free && cmd.parent == nullptr && !cmd.children.empty()) {
    auto words = stripFlags(found.rest, cmd);
    if (!words.empty())
      return base::fail("unknown command {} for {}{}", base::quote(words[0]), base::quote(cmd.path()),
                        suggestionsFor(cmd, words[0]));
  }
  return found;
}

namespace {

// The spelling must match exactly: "yes" or "tRue" gives nullopt, which setFlag turns into an
// error.
std::optional<bool> parseBool(std::string_view s) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* y : yes)
    if (s == y) return true;
  for (auto* n : no)
    if (s == n) return false;
  return std::nullopt;
}

base::Result<void> setFlag(Flag& f, const std::string& value) {
  if (f.type == FlagType::boolean) {
    auto b = parseBool(value);
    if (!b) {
      std::string flagName = f.shorthand ? fmt::format("-{}, --{}", f.shorthand, f.name) : "--" + f.name;
      return base::fail("invalid argument {} for {} flag: strconv.ParseBool: parsing {}: invalid syntax",
                        base::quote(value), base::quote(flagName), base::quote(value));
    }
    // Stored in one spelling because boolFlag and the bound field compare with "true"; "1" or "T"
    // would otherwise read as false.
    f.value = *b ? "true" : "false";
  } else {
    f.value = value;
  }
  if (f.boundString) *f.boundString = f.value;
  if (f.boundBool) *f.boundBool = f.value == "true";
  f.changed = true;
  return base::ok();
}

base::Result<void> parseLong(Command& cmd, const std::string& s, std::vector<std::string>& args, size_t& i) {
  std::string name = s.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return base::fail("bad flag syntax: {}", s);
  std::optional<std::string> inlineValue;
  // Splits at the first equals sign, so --env=A=B sets env to "A=B". With --env= the value is
  // empty but present, and the next word is left alone.
  if (auto eq = name.find('='); eq != std::string::npos) {
    inlineValue = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Flag* f = cmd.findFlag(name);
  if (!f) return base::fail("unknown flag: --{}", name);
  if (inlineValue) return setFlag(*f, *inlineValue);
  // A boolean does not take the next word: in "--force false" the flag becomes true and "false"
  // stays positional.
  if (f->type == FlagType::boolean) return setFlag(*f, "true");
  // The next word is taken as it stands, even if it begins with a dash. Moving i keeps parseFlags
  // from reading it again.
  if (i + 1 < args.size()) return setFlag(*f, args[++i]);
  return base::fail("flag needs an argument: {}", s);
}

// One letter of a shorthand group. `nextArgs` is the argument list after the
// whole group, consumed when the letter's value is the next word.
base::Result<void> parseShortGroup(Command& cmd, const std::string& s, std::vector<std::string>& args, size_t& i) {
  std::string shorthands = s.substr(1);
  size_t valueIndex = i;
  bool consumed = false;
  // Booleans let the loop go on to the next letter, while a string flag uses up the rest of the
  // group or, at its end, the next word. With v boolean and o a string, "-vofile" and "-vo file"
  // both set v to true and o to "file"; the second form also moves i by one.
  while (!shorthands.empty()) {
    char c = shorthands[0];
    std::string restShorts = shorthands.substr(1);
    Flag* f = cmd.findShorthand(c);
    if (!f)
      return base::fail("unknown shorthand flag: {} in -{}", base::quoteRune(static_cast<unsigned char>(c)),
                        shorthands);
    // Tested before the boolean case so that -v=false can switch a flag off; otherwise the equals
    // sign would be read as the next letter.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      if (auto r = setFlag(*f, shorthands.substr(2)); !r) return r;
      restShorts.clear();
    } else if (f->type == FlagType::boolean) {
      if (auto r = setFlag(*f, "true"); !r) return r;
    } else if (shorthands.size() > 1) {
      if (auto r = setFlag(*f, shorthands.substr(1)); !r) return r;
      restShorts.clear();
    } else if (valueIndex + 1 < args.size()) {
      if (auto r = setFlag(*f, args[valueIndex + 1]); !r) return r;
      consumed = true;
    } else {
      return base::fail("flag needs an argument: {} in -{}", base::quoteRune(static_cast<unsigned char>(c)),
                        shorthands);
    }
    shorthands = restShorts;
  }
  if (consumed) ++i;
  return base::ok();
}

base::Result<std::vector<std::string>> parseFlags(Command& cmd, std::vector<std::string> args) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty argument and a lone "-" are positional, and positional words may stand between
    // flags.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    auto r = s[1] == '-' ? parseLong(cmd, s, args, i) : parseShortGroup(cmd, s, args, i);
    // Parsing stops at the first error, but flags set before it keep their new values, in their
    // bound fields too.
    if (!r) return std::unexpected(r.error());
  }
  return positional;
}

base::Result<void> checkArgs(Command& cmd, const std::vector<std::string>& args) {
  switch (cmd.args.rule) {
    case ArgRule::exactly:
      if (static_cast<int>(args.size()) != cmd.args.count)
        return base::fail("accepts {} arg(s), received {}", cmd.args.count, args.size());
      break;
    case ArgRule::atLeast:
      if (static_cast<int>(args.size()) < cmd.args.count)
        return base::fail("requires at least {} arg(s), only received {}", cmd.args.count, args.size());
      break;
    case ArgRule::none:
      if (!args.empty()) return base::fail("unknown command {} for {}", base::quote(args[0]), base::quote(cmd.path()));
      break;
    case ArgRule::free:
    case ArgRule::any: break;
  }
  return base::ok();
}

void reportFailure(Command& cmd, const base::Error& err, const Streams& io) {
  // A refusal is the command's own last word: one error line, no usage.
  if (err.kind == base::ErrorKind::refusal) {
    io.err(std::string(output::kDiePrefix) + err.message + "\n");
    return;
  }
  // Nothing is printed, yet the caller still returns the error, so ExitStatus can derive the
  // status from it.
  if (err.kind == base::ErrorKind::silent_exit) return;
  io.err("Error: " + err.message + "\n");
  io.err(UsageText(cmd) + "\n");
}

base::Result<void> executeFound(Command& cmd, const std::vector<std::string>& rawArgs, const Streams& io) {
  ensureDefaultFlags(cmd);
  auto positional = parseFlags(cmd, rawArgs);
  if (!positional) {
    reportFailure(cmd, positional.error(), io);
    return std::unexpected(positional.error());
  }
  // Help comes after flag parsing but before the argument count, so it works with required
  // arguments absent, while an unknown flag beside --help still fails.
  if (cmd.boolFlag("help")) {
    PrintHelp(cmd, io);
    return base::ok();
  }
  if (cmd.parent == nullptr && cmd.boolFlag("version")) {
    io.out(fmt::format("{} version {}\n", cmd.name(), cmd.version));
    return base::ok();
  }
  // A group without a handler prints its help and succeeds, whatever positional words are left.
  if (!cmd.runnable()) {
    PrintHelp(cmd, io);
    return base::ok();
  }
  if (auto r = checkArgs(cmd, *positional); !r) {
    reportFailure(cmd, r.error(), io);
    return r;
  }
  // Runs once all checks have passed, so help, version and usage errors do not trigger the hook.
  if (cmd.root().preRun) cmd.root().preRun(io);
  auto r = cmd.run(cmd, *positional, io);
  if (!r) reportFailure(cmd, r.error(), io);
  return r;
}

}  // namespace

void PrintHelp(Command& cmd, const Streams& io) {
  ensureDefaultFlags(cmd);
  // A help function must not call PrintHelp on the same command, which would recurse without end;
  // HelpText gives the standard text.
  if (cmd.help) {
    cmd.help(cmd, io);
    return;
  }
  io.out(HelpText(cmd));
}

base::Result<void> Execute(Command& root, const std::vector<std::string>& args, const Streams& io) {
  // A TAB press must cost no more than the version request: no pre-run
  // hook, no flag parsing, nothing but the tree.
  if (!args.empty() && (args[0] == kCompleteRequest || args[0] == kCompleteRequestNoDesc)) {
    std::vector<std::string> words(args.begin() + 1, args.end());
    io.out(completionAnswer(root, words, args[0] == kCompleteRequest));
    return base::ok();
  }
  auto found = find(root, args);
  base::Result<void> result;
  // No command was chosen in this case, so the hint names the root and executeFound, which reports
  // its own failures, is not reached.
  if (!found) {
    io.err("Error: " + found.error().message + "\n");
    io.err(fmt::format("Run '{} --help' for usage.\n", root.path()));
    result = std::unexpected(found.error());
  } else {
    result = executeFound(*found->cmd, found->rest, io);
  }
  return result;
}

int ExitStatus(const base::Result<void>& result) {
  if (result) return 0;
  return base::endsCommand(result.error()) ? result.error().code : 1;
}

}  // namespace velk::cli
