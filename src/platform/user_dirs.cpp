/*
 * Works out the user's directories from a rule set and an environment lookup, without touching the
 * file system. The Windows rules read variables that name the directory itself, the Apple rules
 * build fixed paths below HOME, and the XDG rules try an absolute XDG variable before a path below
 * HOME. When nothing usable is set, the result is an error naming the variables.
 */
#include "platform/user_dirs.h"

#include "base/path.h"

namespace velk::platform {
namespace {

// An empty variable counts as unset, as everywhere else on these systems.
std::optional<std::string> nonEmpty(const EnvLookup& env, const std::string& name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// The XDG base directory rules ignore a relative path in these variables.
std::optional<std::string> xdgVar(const EnvLookup& env, const std::string& name) {
  auto v = nonEmpty(env, name);
  // The POSIX style holds on every build: "/srv/cfg" is kept, "cfg" counts as unset.
  if (!v || !base::isAbsolutePath(*v, base::PathStyle::posix)) return std::nullopt;
  return v;
}

base::Result<std::string> underHome(const EnvLookup& env, std::initializer_list<std::string_view> rest,
                                    const std::string& missing) {
  auto home = nonEmpty(env, "HOME");
  if (!home) return base::fail("{}", missing);
  std::string path = *home;
  // Parts are joined in order, so HOME=/home/u with {".local", "share"} gives
  // /home/u/.local/share.
  for (auto part : rest) path = base::joinPath({path, part}, base::PathStyle::posix);
  return path;
}

base::Result<std::string> xdgDir(const EnvLookup& env, const std::string& var,
                                 std::initializer_list<std::string_view> fallback) {
  // A usable variable wins before HOME is looked at, so a missing HOME is no error then.
  if (auto v = xdgVar(env, var)) return *v;
  return underHome(env, fallback, "neither $" + var + " nor $HOME are defined");
}

}  // namespace

base::Result<std::string> homeDirFor(DirRules rules, const EnvLookup& env) {
  if (rules == DirRules::windows) {
    if (auto v = nonEmpty(env, "USERPROFILE")) return *v;
    return base::fail("%userprofile% is not defined");
  }
  if (auto v = nonEmpty(env, "HOME")) return *v;
  return base::fail("$HOME is not defined");
}

base::Result<std::string> configDirFor(DirRules rules, const EnvLookup& env) {
  switch (rules) {
    case DirRules::windows:
      if (auto v = nonEmpty(env, "APPDATA")) return *v;
      return base::fail("%AppData% is not defined");
    case DirRules::apple: return underHome(env, {"Library", "Application Support"}, "$HOME is not defined");
    // Leaves the switch for the XDG return below; without a default label, a compiler can warn
    // about an unhandled rule set.
    case DirRules::xdg: break;
  }
  return xdgDir(env, "XDG_CONFIG_HOME", {".config"});
}

base::Result<std::string> cacheDirFor(DirRules rules, const EnvLookup& env) {
  switch (rules) {
    case DirRules::windows:
      if (auto v = nonEmpty(env, "LOCALAPPDATA")) return *v;
      return base::fail("%LocalAppData% is not defined");
    case DirRules::apple: return underHome(env, {"Library", "Caches"}, "$HOME is not defined");
    case DirRules::xdg: break;
  }
  return xdgDir(env, "XDG_CACHE_HOME", {".cache"});
}

base::Result<std::string> DataDirFor(DirRules rules, const EnvLookup& env) {
  switch (rules) {
    case DirRules::windows: {
      if (auto v = nonEmpty(env, "LOCALAPPDATA")) return *v;
      // Where Windows puts local application data when the variable is lost,
      // so managed tools still have a home.
      if (auto home = nonEmpty(env, "USERPROFILE")) {
        return base::joinPath({*home, "AppData", "Local"}, base::PathStyle::windows);
      }
      return base::fail("neither %LocalAppData% nor %userprofile% are defined");
    }
    // The same folder as for configuration, so names used in one must not clash with the other.
    case DirRules::apple: return underHome(env, {"Library", "Application Support"}, "$HOME is not defined");
    case DirRules::xdg: break;
  }
  return xdgDir(env, "XDG_DATA_HOME", {".local", "share"});
}

}  // namespace velk::platform
