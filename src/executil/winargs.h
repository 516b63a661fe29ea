#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// How a child is described to Windows: its command line, cmd.exe's view of a
// batch file's arguments, its environment block and the names a program is
// looked for under. Pure text work, so every build tests it.
namespace velk::executil::winargs {

// One argument quoted so that CommandLineToArgvW and the C runtime's parser
// give it back unchanged.
std::string quoteArg(std::string_view arg);

// The command line of an ordinary program: the program path (quoted when
// needed; its own parsing knows no escapes) and the quoted arguments.
base::Result<std::string> commandLine(std::string_view program, const std::vector<std::string>& args);

// cmd.exe parses a batch file's command line itself and expands % and ! even
// inside quotes, so an argument holding any of % ! ^ & | < > " or a control
// character other than tab (line breaks among them) is refused rather than
// passed on.
// Everything else reaches the batch file as one argument, and unchanged in the
// program the batch file hands %* on to.
base::Result<void> checkBatchArg(std::string_view arg);

// The arguments of cmd.exe that run a batch file with the given arguments:
// /d (no AutoRun commands), /e:on, /v:off (no delayed expansion), /s /c and the
// quoted batch command.
base::Result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                           const std::vector<std::string>& args);

// True for names Windows starts through cmd.exe (.bat, .cmd; any case).
bool isBatchFile(std::string_view path);

// The environment entries of a child, base followed by extra with a later
// entry replacing one of the same name (names compared without case), sorted
// by upper-cased name as CreateProcess expects of a block.
std::vector<std::string> environmentEntries(const std::vector<std::string>& base,
                                            const std::vector<std::string>& extra);

// PATHEXT split into its extensions, lower-cased; the system's default list
// when the value is empty.
std::vector<std::string> pathExtensions(std::string_view pathext);

// The files a program name may be, in the order they are tried: the name
// itself when it already has an extension, then the name with each extension.
// A name with a separator or drive is tried where it points; any other name in
// each directory of PATH (quotes around an entry removed, empty and relative
// entries skipped). The current directory is never searched implicitly.
std::vector<std::string> lookPathCandidates(std::string_view program, std::string_view path, std::string_view pathext);

}  // namespace velk::executil::winargs
