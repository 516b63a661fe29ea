#pragma once

#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace velk::test {

// An app repository with its run-local.json (the tech stack given, the app
// port block at portBase with a stride of 20, Chrome the default target;
// extra: more top-level fields, each after a comma), and a scratch folder
// for the log and fixtures of the device and SDK stand-ins.
struct AppRepo {
  AppRepo(const std::string& stack, int portBase, const std::string& extra = "");

  TempDir dir;
  TempDir scratch;
  std::string root = dir.sub("app");
  std::string log = scratch.path + "/calls.log";
  std::string android = scratch.path + "/android.fixture";
  std::string xcrun = scratch.sub("xcrun");

  // The npm and Chrome stand-ins of tests/fakes/shadow in front of the others.
  VelkEnv env(std::map<std::string, std::string> extra = {}) const;
  // The calls of one stand-in, without its path.
  std::vector<std::string> calls(const std::string& program) const;
  // A call's log entry when it ran in the repository's root.
  std::string inRoot(const std::string& args) const { return args + "\tcwd=" + root; }
};

}  // namespace velk::test
