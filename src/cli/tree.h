#pragma once

#include <string_view>
#include <vector>

// The command tree as dispatch, help, suggestions and completion all read it:
// which commands are offered, a sub-command by name, and the framework's own
// flags. One reading, so a command a listing shows is one completion offers.
namespace velk::cli {

struct Command;
struct Flag;

// Whether c is the help command directly below the root.
bool isRootHelp(const Command& c);

// Whether a command is offered (listed in help, suggested, completed): not
// hidden, and runnable, the root's help, or above an offered command. A
// hidden command still runs when named.
bool isAvailable(const Command& c);

// The offered sub-commands of cmd, by name.
std::vector<Command*> availableChildren(const Command& cmd);

// The sub-command of cmd with this exact name, offered or not.
Command* findChild(const Command& cmd, std::string_view name);

// Declares the framework's help flag on cmd (and its version flag on a root
// with a version) unless cmd already has it; a letter the command already
// uses is left to the command's own flag.
void ensureDefaultFlags(Command& cmd);

// The flags help lists and completion offers: the visible ones of cmd, the
// framework's among them, by name.
std::vector<const Flag*> offeredFlags(Command& cmd);

}  // namespace velk::cli
