// Every test in a test program runs with a HOME of its own, made empty for
// it, and the user directories pointed inside it: no test reads the real
// user's stored login, caches or managed tools (a machine that is logged in
// would change what a test sees), writes into them, or sees what an earlier
// test left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "support/support.h"

namespace velk::test {
namespace {

class FreshUserDirs : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = std::make_unique<TempDir>();
    env_ = std::make_unique<ScopedEnv>();
    const std::string& h = home_->path;
    const std::vector<std::pair<std::string, std::string>> dirs = {
        {"HOME", h},
        {"XDG_CONFIG_HOME", h + "/.config"},
        {"XDG_CACHE_HOME", h + "/.cache"},
        {"XDG_DATA_HOME", h + "/.local/share"},
        {"XDG_STATE_HOME", h + "/.local/state"},
#ifdef _WIN32
        {"USERPROFILE", h},
        {"APPDATA", h + "/AppData/Roaming"},
        {"LOCALAPPDATA", h + "/AppData/Local"},
#endif
    };
    for (const auto& [name, value] : dirs) env_->set(name, value);
  }
  // The test's own changes to these variables are undone before this runs.
  void OnTestEnd(const ::testing::TestInfo&) override {
    env_.reset();
    home_.reset();
  }

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<ScopedEnv> env_;
};

[[maybe_unused]] const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshUserDirs);
  return true;
}();

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// HOME as the test program was started with it, before any test ran.
const std::string kStartHome = envOr("HOME");

TEST(TestIsolation, EveryTestHasAnEmptyHomeOfItsOwn) {
  std::string home = envOr("HOME");
  EXPECT_NE(home, kStartHome);
  EXPECT_TRUE(std::filesystem::is_directory(home)) << home;
  EXPECT_TRUE(std::filesystem::is_empty(home)) << home;
  EXPECT_EQ(envOr("XDG_CONFIG_HOME"), home + "/.config");
  EXPECT_EQ(envOr("XDG_CACHE_HOME"), home + "/.cache");
  EXPECT_EQ(envOr("XDG_DATA_HOME"), home + "/.local/share");
}

}  // namespace
}  // namespace velk::test
