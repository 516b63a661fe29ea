/*
 * Decides which commands and flags are offered, and finds sub-commands by name. The listings are
 * sorted by name and hold pointers into the tree, which keeps ownership.
 */
#include "cli/tree.h"

#include <algorithm>

#include "cli/command.h"

namespace velk::cli {

bool isRootHelp(const Command& c) { return c.parent && c.parent->parent == nullptr && c.name() == "help"; }

bool isAvailable(const Command& c) {
  if (c.hidden) return false;
  if (c.runnable() || isRootHelp(c)) return true;
  // A group is offered only if something below it is, so one with no children or only hidden ones
  // disappears from listings.
  return std::any_of(c.children.begin(), c.children.end(), [](auto& k) { return isAvailable(*k); });
}

std::vector<Command*> availableChildren(const Command& cmd) {
  std::vector<Command*> out;
  for (auto& c : cmd.children)
    if (isAvailable(*c)) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  return out;
}

Command* findChild(const Command& cmd, std::string_view name) {
  for (auto& c : cmd.children)
    if (c->name() == name) return c.get();
  return nullptr;
}

void ensureDefaultFlags(Command& cmd) {
  // Checking first makes repeated calls harmless, which matters because offeredFlags calls this
  // every time.
  if (!cmd.findFlag("help"))
    cmd.addFlag(NewBoolFlag("help", cmd.findShorthand('h') ? 0 : 'h', "help for " + cmd.name()));
  if (cmd.parent == nullptr && !cmd.version.empty() && !cmd.findFlag("version"))
    cmd.addFlag(NewBoolFlag("version", cmd.findShorthand('v') ? 0 : 'v', "version for " + cmd.name()));
}

std::vector<const Flag*> offeredFlags(Command& cmd) {
  // Must come before the loop, so that the default flags are listed and no flag is added while
  // pointers are being collected.
  ensureDefaultFlags(cmd);
  std::vector<const Flag*> out;
  for (auto& f : cmd.flags)
    if (!f.hidden) out.push_back(&f);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

}  // namespace velk::cli
