#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

// Where developer tools live on a Windows machine when the terminal's PATH
// does not list them. Everything here computes over a WinEnv, so the Windows
// rules are tested with Windows paths on every build; the functions without a
// WinEnv act on this process and exist on Windows only.
namespace velk::tools {

// The environment and file-system questions the tool discovery asks.
struct WinEnv {
  // A variable's value; nullopt when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> getenv;
  std::function<void(const std::string& name, const std::string& value)> setenv;
  // The user's home directory; nullopt when it cannot be determined.
  std::function<std::optional<std::string>()> homeDir;
  std::function<bool(const std::string& path)> isDir;
  // True for an existing entry that is not a directory.
  std::function<bool(const std::string& path)> isFile;
  // Names of the entries of a directory (any order); nullopt when it cannot be
  // listed.
  std::function<std::optional<std::vector<std::string>>(const std::string& dir)> listDir;
  // Whole content of a file; nullopt when it is missing or unreadable.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
  // The system's executable search on the environment's current PATH
  // (PATHEXT applies on Windows).
  std::function<std::optional<std::string>(const std::string& name)> lookPath;
};

// Variable value, empty when unset.
std::string envValue(const WinEnv& env, const std::string& name);

// The base directories, computed afresh at each use.
std::string windowsProgramFiles(const WinEnv& env);
std::string windowsProgramFilesX86(const WinEnv& env);
std::string windowsLocalAppData(const WinEnv& env);
std::string windowsAppData(const WinEnv& env);

bool dirExists(const WinEnv& env, const std::string& path);
bool fileExists(const WinEnv& env, const std::string& path);

// Trimmed, non-empty entries; of equal entries only the first stays.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& values);

// The well-known tool directories, in the order PATH lookups should meet them.
std::vector<std::string> windowsPathPrefixes(const WinEnv& env);

// Puts the prefix list in front of PATH (again, on every call) and configures
// nvm's variables.
void refreshWindowsPath(const WinEnv& env);

// Puts dir in front of PATH unless PATH already begins with it.
void prependWindowsPath(const WinEnv& env, const std::string& dir);

// Known installation places of a tool, in the order they are tried.
std::vector<std::string> windowsKnownExecutableCandidates(const WinEnv& env, const std::string& name);

// PATH first, then the name with .cmd, .bat, .exe on PATH, then the known
// installation places. "not found: <name>" (ErrorKind::not_found) otherwise.
base::Result<std::string> resolveWindowsExecutable(const WinEnv& env, const std::string& name);

#ifdef _WIN32
// This process's environment and file system.
const WinEnv& nativeWinEnv();

void refreshWindowsPath();
void prependWindowsPath(const std::string& dir);
base::Result<std::string> resolveWindowsExecutable(const std::string& name);
// Runs a resolved tool in the current directory with this program's standard
// output and error and no standard input.
base::Result<void> runWindowsTool(const std::string& name, const std::vector<std::string>& args);
#endif

}  // namespace velk::tools
