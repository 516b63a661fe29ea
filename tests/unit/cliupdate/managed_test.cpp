// Which package manager owns the installed program, so that update-now
// leaves the upgrade to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "captured_console.h"
#include "cliupdate/managed.h"
#include "cliupdate/schedule.h"
#include "console_lines.h"
#include "release_server.h"
#include "scoped_env.h"
#include "support.h"

namespace velk::cliupdate {
namespace {

using test::kInfo;

// The decision rests on the path text and the windows argument, so Windows layouts can be tested
// on any host.
TEST(ManagedInstall, LayoutsOfTheManagers) {
  struct Case {
    std::string path;
    bool windows;
    std::optional<std::string> command;
  };
  // The folder after Cellar or apps must be velk itself; "velkx" and "other" belong to someone
  // else. The flag matters as well: a Cellar path gives no manager under Windows.
  const std::vector<Case> cases = {
      {"/opt/homebrew/Cellar/velk/0.3.10/bin/velk", false, "brew upgrade velk"},
      {"/home/linuxbrew/.linuxbrew/Cellar/velk/0.3.10_1/bin/velk", false, "brew upgrade velk"},
      {"/usr/local/Cellar/velkx/1/bin/velk", false, std::nullopt},  // another formula
      {"/Users/a/Cellar/velk", false, std::nullopt},                // a folder of that name, no formula under it
      {"/usr/local/bin/velk", false, std::nullopt},
      {"/home/a/apps/velk/current/velk", false, std::nullopt},  // Scoop's layout means nothing outside Windows
      {"C:\\Users\\a\\scoop\\apps\\velk\\current\\velk.exe", true, "scoop update velk"},
      {"D:\\Tools\\Apps\\VELK\\0.3.10\\velk.exe", true, "scoop update velk"},  // another root, any case
      {"C:/Users/a/scoop/apps/velk/0.3.10/velk.exe", true, "scoop update velk"},
      {"C:\\Users\\a\\scoop\\apps\\other\\current\\velk.exe", true, std::nullopt},
      {"C:\\Users\\a\\AppData\\Local\\Microsoft\\WinGet\\Packages\\Halcyra.Velk_Microsoft.Winget.Source_8wekyb3d8bbwe"
       "\\velk.exe",
       true, "winget upgrade --id Halcyra.Velk"},
      {"C:\\Program Files\\WinGet\\Packages\\Halcyra.Velk_Microsoft.Winget.Source_8wekyb3d8bbwe\\velk.exe", true,
       "winget upgrade --id Halcyra.Velk"},
      {"C:\\Users\\a\\AppData\\Local\\Microsoft\\WinGet\\Links\\velk.exe", true,
       std::nullopt},  // a link, resolved first
      {"C:\\Users\\a\\bin\\velk.exe", true, std::nullopt},
      {"C:\\Cellar\\velk\\1\\velk.exe", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = managerFromLayout(c.path, c.windows);
    // Compares optionals, so a manager found where none is wanted fails just like a wrong command.
    EXPECT_EQ(m ? std::optional(m->command) : std::nullopt, c.command) << c.path;
  }
}

#ifdef __linux__
// A package database made by the test: info/<package>.list names the files.
class DpkgDatabase {
 public:
  // The info folder has to exist before list() writes into it.
  DpkgDatabase() { std::filesystem::create_directories(dir_.path + "/info"); }
  // Writes one path per line after the leading "/." entry. The package name becomes the file name
  // as given, including a suffix such as ":amd64".
  void list(const std::string& package, const std::vector<std::string>& files) {
    std::string text = "/.\n";
    for (const auto& f : files) text += f + "\n";
    test::writeFile(dir_.path + "/info/" + package + ".list", text);
  }
  const std::string& path() const { return dir_.path; }

 private:
  test::TempDir dir_;
};

TEST(ManagedInstall, AFileTheDpkgDatabaseListsBelongsToApt) {
  DpkgDatabase db;
  // Both git and velk list /usr/bin, as packages do with shared directories, so only the line for
  // the program itself can tell the owner.
  db.list("git", {"/usr/bin", "/usr/bin/git"});
  db.list("velk", {"/usr/bin", "/usr/bin/velk", "/usr/share/man/man1/velk.1.gz"});
  db.list("halcyra-tools:amd64", {"/opt/halcyra/bin/velk"});
  test::ScopedEnv env;
  // Points the lookup at the test's database, so the result does not depend on the packages
  // installed on the host.
  env.set("DPKG_ADMINDIR", db.path());
  struct Case {
    std::string path;
    std::optional<std::string> command;
  };
  // The architecture suffix stays in the suggested command. "/usr/bin/velk.old" begins with a
  // listed path but is not listed itself, so a prefix match would be wrong here.
  const std::vector<Case> cases = {
      {"/usr/bin/velk", "sudo apt-get install --only-upgrade velk"},
      {"/opt/halcyra/bin/velk", "sudo apt-get install --only-upgrade halcyra-tools:amd64"},
      {"/usr/local/bin/velk", std::nullopt},
      {"/usr/bin/velk.old", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = packageManagerOf(c.path);
    EXPECT_EQ(m ? std::optional(m->command) : std::nullopt, c.command) << c.path;
  }
  // A database that cannot be found means no manager, even for a path that had an owner a moment
  // ago.
  env.set("DPKG_ADMINDIR", db.path() + "/missing");
  EXPECT_FALSE(packageManagerOf("/usr/bin/velk"));
}

// The background notice names the manager's command for a managed install.
TEST(ManagedInstall, TheNoticeNamesTheManagersCommand) {
  test::ReleaseServer server;
  server.serve("/m.json", 200, R"({"version": "0.3.11", "build": 26})");
  test::TempDir tmp;
  CheckSettings settings;
  // The state file lies in a new folder, so no earlier check is on record to hold this one back.
  settings.statePath = tmp.path + "/update-check.state";
  settings.manifestURL = server.url("/m.json");
  DpkgDatabase db;
  // The check looks up the program that is running, which here is the test binary, so that is the
  // file velk must list.
  db.list("velk", {runningProgram().value()});
  test::ScopedEnv env;
  env.set("DPKG_ADMINDIR", db.path());
  test::CapturedConsole io;
  runBackgroundCheck("0.3.10", "25", settings,
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), io);
  // The notice goes to the error stream. Both versions are printed with their build, 0.3.11-26
  // against 0.3.10-25, and the apt command stands where the advice on upgrading goes.
  EXPECT_EQ(io.err(), kInfo +
                          "A new velk CLI release is available (0.3.11-26, current 0.3.10-25). Run: sudo "
                          "apt-get install --only-upgrade velk\n");
}
#endif

}  // namespace
}  // namespace velk::cliupdate
