// User directories: the rules of each system with a made-up environment, and
// the running system's directories with variables set for the test.
#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/user_dirs.h"

namespace velk::platform {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so it stays valid after the caller's map is gone. A
// missing name gives nullopt while an empty value gives an empty string, and the rules under test
// see that difference.
EnvLookup lookupIn(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

enum class Which { home, config, cache, data };

// Picks the function under test from the table's tag, so that one loop can drive all four
// directories.
base::Result<std::string> dirFor(Which which, DirRules rules, const Env& env) {
  switch (which) {
    case Which::home: return homeDirFor(rules, lookupIn(env));
    case Which::config: return configDirFor(rules, lookupIn(env));
    case Which::cache: return cacheDirFor(rules, lookupIn(env));
    case Which::data: return DataDirFor(rules, lookupIn(env));
  }
  // Reached only with a value outside the enumerators; each case above returns.
  return base::fail("unreachable");
}

// A row fills either dir or error and leaves the other empty. An empty error is what tells the
// loop to expect success.
struct Case {
  const char* name;
  Which which;
  DirRules rules;
  Env env;
  std::string dir;    // expected directory, or
  std::string error;  // expected error text
};

TEST(UserDirs, RulesOfEachSystem) {
  // Fallback rows pin down how paths are joined: "/home/dev/" gives "/home/dev/.config" without a
  // doubled slash, and "C:/Users/dev" comes back with backslashes before AppData\Local is added.
  // Under the xdg rules an empty or relative variable counts as missing, so "cfg" leads to the
  // directory below HOME.
  const std::vector<Case> cases = {
      {"xdg home", Which::home, DirRules::xdg, {{"HOME", "/home/dev"}}, "/home/dev", ""},
      {"xdg home missing", Which::home, DirRules::xdg, {}, "", "$HOME is not defined"},
      {"xdg home empty", Which::home, DirRules::xdg, {{"HOME", ""}}, "", "$HOME is not defined"},
      {"xdg config var",
       Which::config,
       DirRules::xdg,
       {{"HOME", "/home/dev"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "/cfg",
       ""},
      {"xdg config fallback", Which::config, DirRules::xdg, {{"HOME", "/home/dev/"}}, "/home/dev/.config", ""},
      {"xdg config relative var ignored",
       Which::config,
       DirRules::xdg,
       {{"HOME", "/home/dev"}, {"XDG_CONFIG_HOME", "cfg"}},
       "/home/dev/.config",
       ""},
      {"xdg config nothing", Which::config, DirRules::xdg, {}, "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
      {"xdg cache var", Which::cache, DirRules::xdg, {{"XDG_CACHE_HOME", "/var/cache/dev"}}, "/var/cache/dev", ""},
      {"xdg cache fallback",
       Which::cache,
       DirRules::xdg,
       {{"HOME", "/home/dev"}, {"XDG_CACHE_HOME", ""}},
       "/home/dev/.cache",
       ""},
      {"xdg data fallback", Which::data, DirRules::xdg, {{"HOME", "/home/dev"}}, "/home/dev/.local/share", ""},
      {"xdg data var", Which::data, DirRules::xdg, {{"HOME", "/home/dev"}, {"XDG_DATA_HOME", "/data"}}, "/data", ""},
      {"xdg data nothing", Which::data, DirRules::xdg, {}, "", "neither $XDG_DATA_HOME nor $HOME are defined"},
      {"apple config ignores xdg",
       Which::config,
       DirRules::apple,
       {{"HOME", "/Users/dev"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "/Users/dev/Library/Application Support",
       ""},
      {"apple cache", Which::cache, DirRules::apple, {{"HOME", "/Users/dev"}}, "/Users/dev/Library/Caches", ""},
      {"apple data",
       Which::data,
       DirRules::apple,
       {{"HOME", "/Users/dev"}},
       "/Users/dev/Library/Application Support",
       ""},
      {"apple without home", Which::cache, DirRules::apple, {}, "", "$HOME is not defined"},
      {"windows home",
       Which::home,
       DirRules::windows,
       {{"USERPROFILE", "C:\\Users\\dev"}, {"HOME", "/x"}},
       "C:\\Users\\dev",
       ""},
      {"windows home missing", Which::home, DirRules::windows, {{"HOME", "/x"}}, "", "%userprofile% is not defined"},
      {"windows config",
       Which::config,
       DirRules::windows,
       {{"APPDATA", "C:\\Users\\dev\\AppData\\Roaming"}},
       "C:\\Users\\dev\\AppData\\Roaming",
       ""},
      {"windows config missing",
       Which::config,
       DirRules::windows,
       {{"USERPROFILE", "C:\\Users\\dev"}},
       "",
       "%AppData% is not defined"},
      {"windows cache", Which::cache, DirRules::windows, {{"LOCALAPPDATA", "D:\\local"}}, "D:\\local", ""},
      {"windows cache missing",
       Which::cache,
       DirRules::windows,
       {{"USERPROFILE", "C:\\Users\\dev"}},
       "",
       "%LocalAppData% is not defined"},
      {"windows data", Which::data, DirRules::windows, {{"LOCALAPPDATA", "D:\\local"}}, "D:\\local", ""},
      {"windows data from home",
       Which::data,
       DirRules::windows,
       {{"USERPROFILE", "C:/Users/dev"}},
       "C:\\Users\\dev\\AppData\\Local",
       ""},
      {"windows data nothing",
       Which::data,
       DirRules::windows,
       {},
       "",
       "neither %LocalAppData% nor %userprofile% are defined"},
  };
  for (const auto& c : cases) {
    auto got = dirFor(c.which, c.rules, c.env);
    if (c.error.empty()) {
      // The streamed text is evaluated only on failure, so error() is not touched on a result that
      // holds a value. A row of the wrong kind ends the test, while a wrong text lets the later
      // rows run.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.dir) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name << ": " << *got;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

// Sets variables for one test and puts the previous values back.
class EnvOverride {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Saves on the first change of a name only. When a test sets HOME and later unsets it, the
    // saved value is still the one from before the test.
    if (!saved_.count(name)) saved_[name] = GetEnv(name);
    if (value) {
      SetEnv(name, *value);
    } else {
      unsetEnv(name);
    }
  }
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means that the variable did not exist before, so it is removed rather
      // than set to an empty string.
      if (value) {
        SetEnv(name, *value);
      } else {
        unsetEnv(name);
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(UserDirs, TheRunningSystemReadsItsEnvironment) {
  EnvOverride env;
#ifdef _WIN32
  // The two escaped bytes form one UTF-8 character outside ASCII, so a conversion through a
  // narrower code page would show up in the comparisons.
  env.set("USERPROFILE", "C:\\Users\\d\xC3\xA9v");
  env.set("APPDATA", "C:\\Users\\d\xC3\xA9v\\AppData\\Roaming");
  env.set("LOCALAPPDATA", "C:\\Users\\d\xC3\xA9v\\AppData\\Local");
  EXPECT_EQ(UserHomeDir().value_or("?"), "C:\\Users\\d\xC3\xA9v");
  EXPECT_EQ(UserConfigDir().value_or("?"), "C:\\Users\\d\xC3\xA9v\\AppData\\Roaming");
  EXPECT_EQ(UserCacheDir().value_or("?"), "C:\\Users\\d\xC3\xA9v\\AppData\\Local");
  EXPECT_EQ(UserDataDir().value_or("?"), "C:\\Users\\d\xC3\xA9v\\AppData\\Local");
  // With this variable gone the cache directory has no fallback and fails. The data directory is
  // built from USERPROFILE instead and ends up at the same path as before.
  env.set("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(UserCacheDir().error().message, "%LocalAppData% is not defined");
  EXPECT_EQ(UserDataDir().value_or("?"), "C:\\Users\\d\xC3\xA9v\\AppData\\Local");
#elif defined(__APPLE__)
  env.set("HOME", "/Users/d\xC3\xA9v");
  EXPECT_EQ(UserConfigDir().value_or("?"), "/Users/d\xC3\xA9v/Library/Application Support");
  EXPECT_EQ(UserCacheDir().value_or("?"), "/Users/d\xC3\xA9v/Library/Caches");
  // Removes the value that the directories above were built from, so the lookup has to report an
  // error now.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(UserHomeDir().error().message, "$HOME is not defined");
#else
  env.set("HOME", "/home/d\xC3\xA9v");
  // Unset on purpose: a value from the machine running the test would otherwise win over HOME.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_CACHE_HOME", "/tmp/cache-here");
  // A relative path is ignored, so the data directory is expected below HOME, at .local/share.
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(UserHomeDir().value_or("?"), "/home/d\xC3\xA9v");
  EXPECT_EQ(UserConfigDir().value_or("?"), "/home/d\xC3\xA9v/.config");
  EXPECT_EQ(UserCacheDir().value_or("?"), "/tmp/cache-here");
  EXPECT_EQ(UserDataDir().value_or("?"), "/home/d\xC3\xA9v/.local/share");
  // Config has neither variable left and fails, while cache still answers from its own absolute
  // path without HOME.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(UserHomeDir().error().message, "$HOME is not defined");
  EXPECT_EQ(UserConfigDir().error().message, "neither $XDG_CONFIG_HOME nor $HOME are defined");
  EXPECT_EQ(UserCacheDir().value_or("?"), "/tmp/cache-here");
#endif
}

TEST(Env, SetReadAndUnsetKeepUtf8AndTellEmptyFromUnset) {
  EnvOverride env;
  const std::string name = "VELK_TEST_ENV_\xC3\x9C";  // a name outside ASCII as well
  // The literal is split because "e" is a hexadecimal digit: written in one piece, the escape
  // before it would swallow the letter.
  const std::string value =
      "gr\xC3\xBC\xC3\x9F"
      "e \xE2\x86\x92 \xF0\x9F\x9A\x80";
  // Going through EnvOverride rather than SetEnv makes sure that the variable is gone again after
  // the test, even when an assertion fails.
  env.set(name, value);
  EXPECT_EQ(GetEnv(name), value);
  auto all = Environment();
  // The listing has to hold the pair as one "name=value" string with the same UTF-8 bytes.
  EXPECT_NE(std::find(all.begin(), all.end(), name + "=" + value), all.end());

  // Set to empty and unset are different states: the first reads back as an empty string, the
  // second as nullopt, and the fallback is expected for the second.
  env.set(name, "");
  EXPECT_EQ(GetEnv(name), std::optional<std::string>(""));
  env.set(name, std::nullopt);
  EXPECT_EQ(GetEnv(name), std::nullopt);
  EXPECT_EQ(GetEnvOr(name, "fallback"), "fallback");
}

}  // namespace
}  // namespace velk::platform
