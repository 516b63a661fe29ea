/*
 * Binds the WinEnv questions to the running process and its file system, and offers the discovery
 * calls without a WinEnv argument. One shared WinEnv is built on first use and the wrappers pass
 * it on. Running a tool resolves its name first, which also updates this process's PATH, and then
 * turns a non-zero exit into an error.
 */
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/path.h"
#include "executil/executil.h"
#include "executil/outcome.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "tools/windows_discovery.h"

namespace velk::tools {
namespace {

namespace fs = std::filesystem;

WinEnv makeNativeWinEnv() {
  WinEnv env;
  env.getenv = [](const std::string& name) { return platform::GetEnv(name); };
  env.setenv = [](const std::string& name, const std::string& value) { platform::SetEnv(name, value); };
  env.homeDir = []() -> std::optional<std::string> {
    auto home = platform::UserHomeDir();
    if (!home) return std::nullopt;
    return *home;
  };
  env.isDir = [](const std::string& path) {
    std::error_code ec;
    // With an error_code the query answers false on failure instead of throwing.
    return fs::is_directory(base::fsPath(path), ec);
  };
  env.isFile = [](const std::string& path) {
    std::error_code ec;
    auto st = fs::status(base::fsPath(path), ec);
    // The status follows symbolic links, so a link to a directory is not a file here.
    return !ec && fs::exists(st) && !fs::is_directory(st);
  };
  env.listDir = [](const std::string& dir) -> std::optional<std::vector<std::string>> {
    std::error_code ec;
    fs::directory_iterator it(base::fsPath(dir), ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    // A failed increment turns the iterator into the end iterator, so the loop stops with ec set.
    // The check after the loop keeps a partial list from being returned as a full one.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::nullopt;
      names.push_back(base::fromFsPath(it->path().filename()));
    }
    if (ec) return std::nullopt;
    return names;
  };
  env.readFile = [](const std::string& path) -> std::optional<std::string> {
    auto text = base::readFile(path);
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  env.lookPath = [](const std::string& name) { return executil::LookPath(name); };
  return env;
}

}  // namespace

const WinEnv& nativeWinEnv() {
  // Built once, on the first call; the language makes this initialisation thread-safe.
  static const WinEnv env = makeNativeWinEnv();
  return env;
}

void refreshWindowsPath() { refreshWindowsPath(nativeWinEnv()); }

void prependWindowsPath(const std::string& dir) { prependWindowsPath(nativeWinEnv(), dir); }

base::Result<std::string> resolveWindowsExecutable(const std::string& name) {
  return resolveWindowsExecutable(nativeWinEnv(), name);
}

base::Result<void> runWindowsTool(const std::string& name, const std::vector<std::string>& args) {
  auto path = resolveWindowsExecutable(name);
  if (!path) return std::unexpected(path.error());
  executil::Options opts;
  opts.in = executil::Stdin::null;
  auto out = executil::Run(*path, args, opts);
  // A tool that ran but exited non-zero still arrives as a result, so its status needs a check of
  // its own.
  if (!out) return std::unexpected(out.error());
  if (out->status != 0) return std::unexpected(executil::ExitError(*out));
  return base::ok();
}

}  // namespace velk::tools
