#pragma once

#include <string>

#include "support/console_lines.h"
#include "support/fake_host.h"
#include "support/support.h"

// What the handler tests share besides the console's line prefixes: a
// repository in the host's working directory.
namespace velk::test {

// Makes the host's working directory a git repository with this
// run-local.json (none when empty) and returns its root.
inline std::string repoHere(FakeHost& host, const std::string& runLocalJSON, const std::string& name = "repo") {
  host.cwd = host.scratch() + "/" + name;
  std::filesystem::create_directories(host.cwd);
  gitInit(host.cwd);
  if (!runLocalJSON.empty()) writeFile(host.cwd + "/.halcyra/run-local.json", runLocalJSON);
  return host.cwd;
}

// The line git's refusal outside a repository starts with.
inline const std::string kNotARepository = kDie + "not inside a git repository: exit status 128: ";

}  // namespace velk::test
