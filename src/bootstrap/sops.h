#pragma once

#include <string>

#include "base/error.h"

namespace velk::bootstrap {

// The pinned sops release the program installs into its own tools directory.
inline constexpr const char* kPinnedSopsVersion = "3.9.4";

// The program's own tools directory (Windows: %LOCALAPPDATA%\velk\tools;
// elsewhere <user data dir>/velk/tools).
base::Result<std::string> ManagedDir();
base::Result<std::string> EnsureManagedDir();
base::Result<std::string> ManagedSopsPath();

// sops on PATH, else the managed copy; "sops not found" otherwise.
base::Result<std::string> ResolveSopsPath();

// Succeeds when sops can be resolved; otherwise offers the installation on a
// terminal (when offer is true) or fails with the text naming
// `velk tools ensure-sops`.
base::Result<void> EnsureSops(bool offer);
base::Result<void> InstallSopsIfMissing();
base::Result<void> finishSopsInstall();
std::string installPlanDescription();
base::Result<void> InstallSops();

// GET of url into dest through dest + ".download" (0755), renamed on
// success, removed on every failure.
base::Result<void> downloadFile(const std::string& url, const std::string& dest);

}  // namespace velk::bootstrap
