#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::cliupdate {

// A package manager that owns the installed program: replacing its file
// behind the manager's back would break the manager's own upgrade and
// removal, so the update is left to it.
struct PackageManager {
  std::string name;     // as users know it: "apt", "Homebrew", "Scoop", "winget"
  std::string command;  // the one that updates velk
};

// The manager whose layout holds a program at path (symbolic links already
// resolved): Homebrew's Cellar (not on Windows), Scoop's apps\velk\ and
// winget's portable packages folder (Windows only).
std::optional<PackageManager> managerFromLayout(std::string_view path, bool windows);

// The same, and on Linux a file that dpkg's database lists (its info/*.list
// files, under $DPKG_ADMINDIR as dpkg honours it, or /var/lib/dpkg).
std::optional<PackageManager> packageManagerOf(const std::string& path);

// The running program's own file, symbolic links resolved.
base::Result<std::string> runningProgram();

// The one line update-now refuses with.
std::string managedRefusal(const PackageManager& m);

}  // namespace velk::cliupdate
