#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "executil/executil.h"

namespace velk::test {

// A directory removed with everything in it when the test ends.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string sub(const std::string& rel) const;  // path/rel, created as a directory
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
#ifndef _WIN32
// The permission bits of a path itself (a link is not followed); -1, and a
// failure of the test, when it cannot be read.
int modeOf(const std::string& path);
#endif
// The SHA-256 of data in lower-case hex, as manifests list it.
std::string sha256Hex(std::string_view data);

struct Run {
  std::string out;
  std::string err;
  int status = -1;
};

// How the built velk is started by a test: a scratch HOME with the user
// directories inside it, updates off, the stand-ins of tests/fakes first on
// PATH, and an empty standard input.
struct VelkEnv {
  std::string cwd{};
  std::string home{};                        // created by the caller; empty: a fresh one per call
  std::map<std::string, std::string> env{};  // extra or overriding variables
  std::string stdinText{};
};

Run runVelk(const std::vector<std::string>& args, const VelkEnv& opts = {});
// The NAME=value entries runVelk adds to the environment, HOME being home.
std::vector<std::string> velkEnvironment(const VelkEnv& opts, const std::string& home);

// A plain program run for test set-up; fails the test when it exits non-zero.
std::string mustRun(const std::string& dir, const std::string& program, const std::vector<std::string>& args);

// `git init` with an identity, so commits work on a bare machine.
void gitInit(const std::string& dir);

// The user folders of the built velk under a scratch HOME that
// velkEnvironment set up: ~/.config, ~/.cache and ~/.local/share, or the
// ~/Library folders where the build takes the macOS branches.
std::string userConfigDir(const std::string& home);
std::string userCacheDir(const std::string& home);
std::string userDataDir(const std::string& home);

std::string velkBinary();
std::string fakesDir();
std::string sourceDir();

}  // namespace velk::test
