#include <algorithm>
#include <chrono>
#include <set>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/strings.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "output/console.h"
#include "platform/env.h"
#include "tools/tools.h"

namespace velk::tools {
namespace {

std::string dataHome() {
  if (auto xdg = platform::GetEnv("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
  return base::joinPath({platform::GetEnvOr("HOME"), ".local", "share"});
}

// Where mise and asdf keep the shims of the versions they installed.
std::vector<std::string> shimDirs() {
  std::vector<std::string> dirs;
  if (auto d = platform::GetEnv("MISE_DATA_DIR"); d && !d->empty())
    dirs.push_back(base::joinPath({*d, "shims"}));
  else
    dirs.push_back(base::joinPath({dataHome(), "mise", "shims"}));
  if (auto d = platform::GetEnv("ASDF_DATA_DIR"); d && !d->empty())
    dirs.push_back(base::joinPath({*d, "shims"}));
  else if (auto home = platform::GetEnv("HOME"); home && !home->empty())
    dirs.push_back(base::joinPath({*home, ".asdf", "shims"}));
  return dirs;
}

// The directories mise itself resolves for the repository's pins. A `path:`
// pin (a local install) gets no shims, so only mise can name it.
std::vector<std::string>& miseBinDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

// Puts mise's own directories, then the existing shims directories, in front
// of PATH, so the pinned versions win over the system's and every child
// started later sees them.
void refreshToolPath() {
  std::vector<std::string> front;
  for (const auto& dir : miseBinDirs())
    if (base::isDirectory(dir)) front.push_back(dir);
  for (const auto& dir : shimDirs())
    if (base::isDirectory(dir)) front.push_back(dir);
  if (front.empty()) return;
  std::string path = platform::GetEnvOr("PATH");
  std::string refreshed = pathWithDirsInFront(path, front, ':');
  if (refreshed != path) platform::SetEnv("PATH", refreshed);
}

executil::Options inDir(const std::string& dir) {
  executil::Options opts;
  opts.dir = dir;
  return opts;
}

std::optional<std::string> resolveTool(const std::string& name, const executil::Runner& runner) {
  refreshToolPath();
  return runner.LookPath(name);
}

// A version manager's run in the foreground; its output is the user's.
base::Result<void> runManager(const executil::Runner& runner, const std::string& root, const std::string& program,
                              const std::vector<std::string>& args) {
  auto out = runner.Run(program, args, inDir(root));
  if (!out) return std::unexpected(out.error());
  if (out->status != 0) return std::unexpected(executil::ExitError(*out));
  return base::ok();
}

// `mise bin-paths` in the repository: one directory per line. A mise
// without the subcommand, or one that does not answer, leaves the shims.
void askMiseForBinDirs(const executil::Runner& runner, const std::string& root, const std::string& mise) {
  executil::Options opts = inDir(root);
  opts.in = executil::Stdin::null;
  opts.out = executil::Stream::capture;
  opts.err = executil::Stream::discard;
  opts.timeout = std::chrono::seconds(30);
  opts.maxCapture = size_t{1} << 20;
  auto r = runner.Run(mise, {"bin-paths"}, opts);
  if (!r || r->status != 0 || r->signaled || r->timedOut || r->overflowed) return;
  std::vector<std::string> dirs;
  for (const auto& line : base::splitLines(r->out)) {
    auto dir = std::string(base::trimSpace(line));
    if (!dir.empty() && base::isAbsolutePath(dir) && base::isDirectory(dir)) dirs.push_back(dir);
  }
  miseBinDirs() = std::move(dirs);
}

std::set<std::string> asdfPlugins(const executil::Runner& runner, const std::string& root, const std::string& asdf) {
  std::set<std::string> names;
  auto listed = runner.RunCapture(asdf, {"plugin", "list"}, root);
  if (!listed) return names;
  for (const auto& line : base::splitLines(*listed)) {
    auto name = base::trimSpace(line);
    if (!name.empty()) names.emplace(name);
  }
  return names;
}

base::Result<void> ensureWithAsdf(const executil::Runner& runner, const std::string& root, const std::string& asdf,
                                  const std::vector<ToolVersion>& entries) {
  auto plugins = asdfPlugins(runner, root, asdf);
  for (const auto& e : entries) {
    if (!plugins.contains(e.Plugin)) {
      if (auto r = runManager(runner, root, asdf, {"plugin", "add", e.Plugin}); !r)
        return std::unexpected(base::wrap(r.error(), "asdf plugin add {}", e.Plugin));
      plugins.insert(e.Plugin);
    }
    if (auto r = runManager(runner, root, asdf, {"install", e.Plugin, e.Version}); !r)
      return std::unexpected(base::wrap(r.error(), "asdf install {} {}", e.Plugin, e.Version));
  }
  return base::ok();
}

}  // namespace

base::Result<void> ensureToolVersionsPlatform(const std::string& root, const std::vector<ToolVersion>& entries,
                                              const output::Console& io, const executil::Runner& runner) {
  refreshToolPath();
  if (auto mise = runner.LookPath("mise")) {
    if (auto r = runManager(runner, root, *mise, {"install"}); !r)
      return std::unexpected(base::wrap(r.error(), "mise install"));
    askMiseForBinDirs(runner, root, *mise);
  } else if (auto asdf = runner.LookPath("asdf")) {
    if (auto r = ensureWithAsdf(runner, root, *asdf, entries); !r) return r;
  } else {
    io.warn("No version manager found (mise or asdf); using the tools on PATH");
    return base::ok();
  }
  // A manager may have made its shims directory just now.
  refreshToolPath();
  io.info("Tool versions ready");
  return base::ok();
}

base::Result<void> ExecTool(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  auto path = resolveTool(name, executil::ProcessRunner());
  if (!path) return base::refuse(1, "Required tool {} was not found.", base::quote(name));
  executil::Options opts = inDir(dir);
  opts.extraEnv = env;
  auto out = executil::Run(*path, args, opts);
  if (!out) return std::unexpected(out.error());
  if (out->status != 0) return std::unexpected(executil::ExitError(*out));
  return base::ok();
}

bool CommandExists(const std::string& name, const executil::Runner& runner) {
  return resolveTool(name, runner).has_value();
}

}  // namespace velk::tools
