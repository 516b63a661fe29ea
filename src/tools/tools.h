#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "executil/runner.h"
#include "output/console.h"

namespace velk::tools {

// One pinned tool of .tool-versions, exactly as written.
struct ToolVersion {
  std::string Plugin;
  std::string Version;
  bool operator==(const ToolVersion&) const = default;
};

// Makes the tools pinned in <root>/.tool-versions ready through their version
// managers, started through runner. A missing file only warns.
base::Result<void> EnsureToolVersions(const std::string& root, const output::Console& io,
                                      const executil::Runner& runner = executil::ProcessRunner());
base::Result<std::vector<ToolVersion>> parseToolVersions(const std::string& path);
// The same reading over text already in memory (tests and fuzzing).
base::Result<std::vector<ToolVersion>> parseToolVersionsText(std::string_view text);

// Runs a developer tool in dir with this program's streams and environment.
// env holds KEY=value entries for this one child alone (a development
// server's NODE_ENV and PORT), so no tool started later inherits them.
// A tool found nowhere ends the program with status 1; a tool that exits
// non-zero gives an exit_status error.
base::Result<void> ExecTool(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {});
// Whether the tool is found (runner.LookPath, after the PATH refresh).
bool CommandExists(const std::string& name, const executil::Runner& runner = executil::ProcessRunner());

// PATH (entries joined by separator) with the directories of front before
// everything else, in their order: one already on PATH, wherever it stands,
// is moved to the front rather than repeated, so a version manager's shims
// directory behind /usr/bin still wins. A trailing slash does not make a
// directory another one.
std::string pathWithDirsInFront(std::string_view path, const std::vector<std::string>& front, char separator);

// The platform branch of EnsureToolVersions, given the parsed entries.
base::Result<void> ensureToolVersionsPlatform(const std::string& root, const std::vector<ToolVersion>& entries,
                                              const output::Console& io,
                                              const executil::Runner& runner = executil::ProcessRunner());

}  // namespace velk::tools
