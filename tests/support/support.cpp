/*
 * Gives the tests their scratch directories, file helpers and ways to start programs. runVelk
 * takes a home directory, given or freshly made, builds the variables for it with velkEnvironment,
 * runs the binary with captured output and copies the outcome into a Run. The terminal and
 * process-group starters reuse velkEnvironment and velkBinary, so a change there reaches them too.
 * Problems are recorded as test failures rather than thrown, and the caller goes on with a
 * fallback value.
 */
#include "support.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "platform/platform.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velk::test {

std::string sha256Hex(std::string_view data) {
  auto d = base::sha256(data);
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}
namespace fs = std::filesystem;

// Far above any velk run of the tests (the longest waits 60 s on a held
// request), and below the 180 s after which ctest stops a test (300 s for a
// shard under emulation).
constexpr std::chrono::seconds kVelkRunLimit{150};

// create_directory returns false for a name already taken, so another number is drawn instead of
// sharing a directory with another test process.
TempDir::TempDir() {
  std::random_device rd;
  auto base = fs::temp_directory_path();
  for (;;) {
    auto candidate = base / ("velk-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // Canonical, so paths compare equal to what git prints (macOS /private,
      // Windows long names).
      path = fs::canonical(candidate).generic_string();
      return;
    }
  }
}

// Errors go to ec and are dropped, since a destructor must not throw. The permissions are added to
// the top directory alone, so a test that locks a subdirectory has to unlock it itself.
TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::string TempDir::sub(const std::string& rel) const {
  auto p = fs::path(path) / rel;
  fs::create_directories(p);
  return p.generic_string();
}

// ASSERT_TRUE returns from this helper only; the calling test carries on with the failure
// recorded.
void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "write " << path;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#ifndef _WIN32
int modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "cannot read the mode of " << path;
    return -1;
  }
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  return static_cast<int>(st.st_mode & 07777);
}
#endif

std::string userConfigDir(const std::string& home) {
  return home + (platform::IsMacOS() ? "/Library/Application Support" : "/.config");
}
std::string userCacheDir(const std::string& home) {
  return home + (platform::IsMacOS() ? "/Library/Caches" : "/.cache");
}
std::string userDataDir(const std::string& home) {
  return home + (platform::IsMacOS() ? "/Library/Application Support" : "/.local/share");
}

// VELK_TEST_VELK runs the suites against another build of velk, such as an
// older one that a new test must fail on.
std::string velkBinary() {
  const char* other = std::getenv("VELK_TEST_VELK");
  // A variable that is set but empty counts as unset.
  return other && *other ? other : VELK_TEST_BINARY;
}
std::string fakesDir() { return VELK_FAKES_DIR; }
std::string sourceDir() { return VELK_SOURCE_DIR; }

std::vector<std::string> velkEnvironment(const VelkEnv& opts, const std::string& home) {
  std::map<std::string, std::string> env = {
      {"HOME", home},
      {"USERPROFILE", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"APPDATA", home + "/AppData/Roaming"},
      {"LOCALAPPDATA", home + "/AppData/Local"},
      {"VELK_CLI_DISABLE_AUTO_UPDATE", "1"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
  };
  const char* path = std::getenv("PATH");
#ifdef _WIN32
  env["PATH"] = fakesDir() + ";" + (path ? path : "");
#else
  env["PATH"] = fakesDir() + ":" + (path ? path : "");
#endif
  // Applied last, so the caller's values win. A PATH given here replaces the whole value built
  // above, including the fakes directory.
  for (auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

Run runVelk(const std::vector<std::string>& args, const VelkEnv& opts) {
  std::string home = opts.home;
  // Lives until this function returns, so a fresh home is already deleted when the caller gets the
  // Run. A test that looks at files velk left there must pass its own home.
  std::unique_ptr<TempDir> scratch;
  if (home.empty()) {
    scratch = std::make_unique<TempDir>();
    home = scratch->path;
  }
  executil::Options o;
  o.dir = opts.cwd;
  o.extraEnv = velkEnvironment(opts, home);
  o.in = opts.stdinText.empty() ? executil::Stdin::null : executil::Stdin::text;
  o.stdinText = opts.stdinText;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::capture;
  // Below ctest's own limit, so a velk that never ends fails its test by name
  // instead of taking the whole program down with it.
  o.timeout = kVelkRunLimit;
  auto r = executil::Run(velkBinary(), args, o);
  Run run;
  if (!r) {
    ADD_FAILURE() << "cannot start velk: " << r.error().message;
    // The status is still -1 here, which no normal exit gives.
    return run;
  }
  if (r->timedOut)
    ADD_FAILURE() << "velk " << fmt::format("{}", fmt::join(args, " ")) << " did not end within "
                  << kVelkRunLimit.count() << " s; it wrote: " << r->out << r->err;
  run.out = r->out;
  run.err = r->err;
  run.status = r->status;
  return run;
}

std::string mustRun(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
  executil::Options o;
  o.dir = dir;
  o.in = executil::Stdin::null;
  o.out = executil::Stream::capture;
  o.err = executil::Stream::capture;
  auto r = executil::Run(program, args, o);
  if (!r) {
    ADD_FAILURE() << program << ": " << r.error().message;
    return "";
  }
  // Not fatal: the output is returned even after a non-zero exit.
  EXPECT_EQ(r->status, 0) << program << " failed: " << r->err;
  return r->out;
}

// The settings go into the repository's own configuration, which outranks the user's, so a
// developer who signs commits globally is not asked for a key.
void gitInit(const std::string& dir) {
  mustRun(dir, "git", {"init", "-q", "-b", "main"});
  mustRun(dir, "git", {"config", "user.email", "dev@example.invalid"});
  mustRun(dir, "git", {"config", "user.name", "Test Developer"});
  mustRun(dir, "git", {"config", "commit.gpgsign", "false"});
}

}  // namespace velk::test
