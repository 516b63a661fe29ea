// The Windows candidates of Docker Desktop and Chrome, checked under wine
// against real files in a scratch directory.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "devenv/docker.h"
#include "devenv/node.h"
#include "platform/env.h"
#include "support.h"

namespace velk::devenv {
namespace {

// Sets variables for one test and puts the old values back.
struct ScopedEnv {
  // One entry per call to set, oldest first, so a variable set twice appears twice.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // nullopt removes the variable for the rest of the test.
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved.emplace_back(name, platform::GetEnv(name));
    if (value)
      platform::SetEnv(name, *value);
    else
      platform::unsetEnv(name);
  }
  ~ScopedEnv() {
    // Newest first matters when a variable was set twice. ProgramFiles goes original, D:\Apps,
    // empty in the first test; undoing backwards passes D:\Apps and ends at the original, while
    // going forwards would end at D:\Apps.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        platform::SetEnv(it->first, *it->second);
      else
        platform::unsetEnv(it->first);
    }
  }
};

TEST(WindowsDockerDesktop, ProgramFilesComesFirstAndDefaultsWhenUnset) {
  ScopedEnv env;
  env.set("ProgramFiles", "D:\\Apps");
  EXPECT_EQ(dockerDesktopExeCandidates(),
            (std::vector<std::string>{"D:\\Apps\\Docker\\Docker\\Docker Desktop.exe",
                                      "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe"}));
  env.set("ProgramFiles", "");
  EXPECT_EQ(dockerDesktopExeCandidates()[0], "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe");
}

TEST(WindowsDockerDesktop, ADirectoryIsNotTheProgram) {
  test::TempDir dir;
  ScopedEnv env;
  env.set("ProgramFiles", dir.path);
  // Puts a directory at the exact path of the program, so a check for mere existence would wrongly
  // accept it.
  dir.sub("Docker/Docker/Docker Desktop.exe");
  EXPECT_FALSE(isExistingFile(dockerDesktopExeCandidates()[0]));
  test::TempDir real;
  // The candidates are built from the environment at call time, so both calls below see the new
  // directory.
  env.set("ProgramFiles", real.path);
  test::writeFile(real.path + "/Docker/Docker/Docker Desktop.exe", "MZ");
  EXPECT_EQ(resolveDockerDesktopExe(), dockerDesktopExeCandidates()[0]);
}

TEST(WindowsChrome, PerUserInstallIsFoundUnderLocalAppData) {
  test::TempDir machine, user;
  ScopedEnv env;
  env.set("ProgramFiles", machine.path);
  env.set("ProgramFiles(x86)", std::nullopt);
  env.set("LOCALAPPDATA", user.path);
  // An empty directory replaces PATH and ProgramFiles, so a Chrome installed on the machine cannot
  // be found through them. The false answer first shows that the file written next is what makes
  // the difference.
  env.set("PATH", machine.path);
  EXPECT_FALSE(ChromeInstalled());
  test::writeFile(user.path + "/Google/Chrome/Application/chrome.exe", "MZ");
  EXPECT_TRUE(ChromeInstalled());
}

}  // namespace
}  // namespace velk::devenv
#endif
