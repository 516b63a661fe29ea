/*
 * Builds the help and usage texts of a command as strings. HelpText puts the description in front
 * of UsageText, which lists the usage lines, the offered sub-commands and the flags. Commands and
 * flags come from the tree functions that completion uses too, and asking for the flags may add
 * the default ones to the command.
 */
#include <algorithm>

#include "base/quote.h"
#include "base/strings.h"
#include "cli/command.h"
#include "cli/tree.h"

namespace velk::cli {

namespace {

// A back-quoted word in the usage names the flag's value; otherwise a string
// flag's value is called "string".
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  // For example, "write to `file` now" gives the name "file" and the usage "write to file now". A
  // single back quote without a partner is left in the text.
  auto open = f.usage.find('`');
  if (open != std::string::npos) {
    auto close = f.usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = f.usage.substr(open + 1, close - open - 1);
      std::string usage = f.usage.substr(0, open) + name + f.usage.substr(close + 1);
      return {name, usage};
    }
  }
  return {f.type == FlagType::string ? "string" : "", f.usage};
}

std::string flagUsages(Command& cmd) {
  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : offeredFlags(cmd)) {
    // Without a short form, six blanks stand in for "  -x, " so that the long names line up.
    std::string left = f->shorthand ? fmt::format("  -{}, --{}", f->shorthand, f->name) : "      --" + f->name;
    auto [varname, usage] = unquoteUsage(*f);
    if (!varname.empty()) left += " " + varname;
    // A default of false or of the empty string is not worth showing and is left out.
    bool zeroDefault = f->type == FlagType::boolean ? f->defValue == "false" : f->defValue.empty();
    if (!zeroDefault)
      usage += f->type == FlagType::string ? " (default " + base::quote(f->defValue) + ")"
                                           : " (default " + f->defValue + ")";
    // The width is taken before left is moved from on the next line.
    width = std::max(width, left.size());
    lines.push_back({std::move(left), std::move(usage)});
  }
  std::string out;
  // Pads to the widest left part plus three blanks: beside "      --out string" (18 characters), "
  // -h, --help" (12) gets 9.
  for (auto& l : lines) out += l.left + std::string(width - l.left.size() + 3, ' ') + l.right + "\n";
  return std::string(base::trimRightSpace(out));
}

std::string useLine(Command& cmd) {
  std::string line = cmd.parent ? cmd.parent->path() + " " + cmd.use : cmd.use;
  if (!offeredFlags(cmd).empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

}  // namespace

std::string UsageText(Command& cmd) {
  std::string out = "Usage:";
  std::vector<Command*> available = availableChildren(cmd);
  bool subs = !available.empty();
  if (cmd.runnable()) out += "\n  " + useLine(cmd);
  if (subs) out += "\n  " + cmd.path() + " [command]";
  if (subs) {
    // The names column is as wide as the longest name of every sub-command,
    // hidden ones too.
    size_t pad = 11;
    // Every available command is also in children, so pad is never shorter than a printed name and
    // the subtraction below cannot wrap around.
    for (auto& c : cmd.children) pad = std::max(pad, c->name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : available) {
      std::string name = c->name();
      out += "\n  " + name + std::string(pad - name.size(), ' ') + " " + c->shortDesc;
    }
  }
  if (!offeredFlags(cmd).empty()) out += "\n\nFlags:\n" + flagUsages(cmd);
  if (subs) out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", cmd.path());
  return out + "\n";
}

std::string HelpText(Command& cmd) {
  std::string out(base::trimRightSpace(cmd.longDesc.empty() ? cmd.shortDesc : cmd.longDesc));
  if (!out.empty()) out += "\n\n";
  // A command that neither runs nor has sub-commands shows its description alone.
  if (cmd.runnable() || !cmd.children.empty()) out += UsageText(cmd);
  return out;
}

}  // namespace velk::cli
