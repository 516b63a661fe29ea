#include "app_repo.h"

#include <cstdlib>

namespace velk::test {

AppRepo::AppRepo(const std::string& stack, int portBase, const std::string& extra) {
  gitInit(root);
  writeFile(root + "/.halcyra/run-local.json",
            R"({"version":1,"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":"apps","techStack":")" +
                stack + R"(","ports":{"appPortBase":)" + std::to_string(portBase) +
                R"(,"stride":20},"mobile":{"defaultTarget":"chrome","targets":[]})" + extra + "}");
  writeFile(log, "");
  writeFile(android, "");
}

VelkEnv AppRepo::env(std::map<std::string, std::string> extra) const {
  std::map<std::string, std::string> e = {
      {"PATH", fakesDir() + "/shadow:" + fakesDir() + ":" + std::getenv("PATH")},
      {"VELK_FAKE_LOG", log},
      {"VELK_FAKE_ANDROID_FIXTURE", android},
      {"VELK_FAKE_XCRUN_DIR", xcrun},
      {"ANDROID_HOME", ""},
      {"ANDROID_SDK_ROOT", ""},
  };
  // Merged last, so a test's value replaces a default of the same name, PATH included.
  for (auto& [k, v] : extra) e[k] = v;
  return {.cwd = root, .env = e};
}

std::vector<std::string> AppRepo::calls(const std::string& program) const {
  std::vector<std::string> lines;
  std::string text = readFile(log);
  size_t start = 0;
  // Text after the last newline is not returned, so a half-written entry is never taken for a
  // call.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    for (const std::string& dirName : {fakesDir() + "/", fakesDir() + "/shadow/"}) {
      // The tab ends the name, so "npm" does not match an entry for "npmx".
      if (line.starts_with(dirName + program + "\t")) lines.push_back(line.substr(dirName.size() + program.size() + 1));
    }
  }
  return lines;
}

}  // namespace velk::test
