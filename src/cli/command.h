#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/console.h"

namespace velk::cli {

enum class FlagType { boolean, string };

// One answer to a completion request: the word as the command takes it
// (unquoted; the shell scripts quote it) and an optional one-line description.
struct Candidate {
  std::string word;
  std::string description;
};

// Candidates for a flag's value; `partial` is the value typed so far.
using ValueCompleter = std::function<std::vector<Candidate>(std::string_view partial)>;

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  FlagType type = FlagType::boolean;
  std::string defValue;  // "false" for a boolean
  std::string usage;
  bool hidden = false;
  ValueCompleter completeValue;  // empty: the value is not completed

  std::string value;  // current value, starts as defValue
  bool changed = false;

  // The command's options field the value lands in (at most one is set), so
  // a handler reads a typed field rather than asking for a flag by name.
  std::string* boundString = nullptr;
  bool* boundBool = nullptr;
};

// How many positional arguments a command takes. `free` is the rule of a
// command that declares none: a leaf ignores extra words, the root refuses
// an unknown sub-command.
enum class ArgRule { free, any, exactly, atLeast, none };

struct Args {
  ArgRule rule = ArgRule::free;
  int count = 0;
};

struct Command;

// Where a command speaks; tests hand in buffers.
using Streams = output::Console;
using Writer = output::Writer;

using Handler = std::function<base::Result<void>(Command&, const std::vector<std::string>&, const Streams&)>;
using HelpFunc = std::function<void(Command&, const Streams&)>;

// Candidates for the next positional argument, given the positional
// arguments before it and the partial word under the cursor (without an
// opening quote). The framework keeps those that start with `partial`. It
// runs on every TAB press: it must not print, prompt or take long.
using ArgCompleter = std::function<std::vector<Candidate>(Command&, const std::vector<std::string>& argsSoFar,
                                                          std::string_view partial)>;

struct Command {
  std::string use;
  std::string shortDesc;
  std::string longDesc;
  Args args;
  std::vector<Flag> flags;
  Handler run;                // empty for a group
  HelpFunc help;              // replaces the framework's help when set
  ArgCompleter completeArgs;  // empty: positional arguments are not completed
  bool hidden = false;

  // Root only.
  std::string version;
  // Runs before a handler, with the streams the handler is handed.
  std::function<void(const Streams&)> preRun;

  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;

  std::string name() const;
  std::string path() const;
  Command& root();
  bool runnable() const { return static_cast<bool>(run); }

  Command& add(std::unique_ptr<Command> child);
  Flag& addFlag(Flag f);
  Flag* findFlag(std::string_view longName);
  Flag* findShorthand(char c);

  // A flag's value by name, for the framework's own flags (help, version,
  // no-descriptions) and for looking at a parse; a command binds its flags
  // to an options field instead, so a mistyped name cannot read as empty.
  std::string stringFlag(std::string_view longName);
  bool boolFlag(std::string_view longName);
};

// Flag declarations. `into`, when given, is the options field that holds
// the value from the declaration on (the default) and after parsing; it must
// outlive the command.
Flag NewBoolFlag(std::string name, char shorthand, std::string usage, bool* into = nullptr);
Flag NewStringFlag(std::string name, char shorthand, std::string defValue, std::string usage,
                   std::string* into = nullptr);

// Adds `help` and `completion` with its shell sub-commands to the root.
void AddDefaultCommands(Command& root);

// Runs the tree on the arguments (without the program name). An error has
// already been reported on the error stream when this returns it: a refusal
// as its own error line, any other error with the command's usage.
base::Result<void> Execute(Command& root, const std::vector<std::string>& args, const Streams& io);

// The process status for what Execute returned: a refusal's own status, 1
// for any other error.
int ExitStatus(const base::Result<void>& result);

// The framework's help and usage texts.
std::string HelpText(Command& cmd);
std::string UsageText(Command& cmd);

// Prints a command's help through its own help function when it has one.
void PrintHelp(Command& cmd, const Streams& io);

// Version label: version, then "-" and the build unless that is empty or "0".
std::string VersionLabel(const std::string& version, const std::string& build);

}  // namespace velk::cli
