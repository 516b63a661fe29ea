#pragma once

#include <string>

#include "base/error.h"
#include "executil/prompt.h"
#include "output/console.h"

namespace velk::sopstool {

// The pinned sops release the program installs into its own tools directory.
inline constexpr const char* kPinnedSopsVersion = "3.9.4";

// The program's own tools directory (Windows: %LOCALAPPDATA%\velk\tools;
// elsewhere <user data dir>/velk/tools).
base::Result<std::string> ManagedDir();
base::Result<std::string> EnsureManagedDir();
base::Result<std::string> ManagedSopsPath();

// sops on PATH, else the managed copy when it is a non-empty executable
// file; "sops not found" otherwise.
base::Result<std::string> ResolveSopsPath();

// Succeeds when sops can be resolved; otherwise offers the installation on a
// terminal (when offer is true) or fails with the text naming
// `velk tools ensure-sops`. The offer, the download and its progress are
// told on io.
base::Result<void> EnsureSops(bool offer, const executil::Prompter& prompter, const output::Console& io);
// The same, asking the user at this process's terminal.
base::Result<void> EnsureSops(bool offer, const output::Console& io);
base::Result<void> InstallSopsIfMissing(const output::Console& io);
base::Result<void> finishSopsInstall(const output::Console& io);
std::string installPlanDescription();
base::Result<void> InstallSops(const output::Console& io);

// Removes what an interrupted or killed download into the managed directory
// left behind; a download still running elsewhere is left alone.
void RemoveStaleSopsDownloads();

// GET of url into dest through dest + ".download" (owner-only until it is
// complete, then 0755), renamed on success, removed on every failure and on
// the interrupt, terminate and hangup signals; one that a killed run left is
// removed first. The progress is drawn on io when standard error is a
// terminal.
base::Result<void> downloadFile(const std::string& url, const std::string& dest, const output::Console& io);

}  // namespace velk::sopstool
