#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "cliupdate/download.h"
#include "net/download.h"
#include "output/console.h"

namespace velk::cliupdate {

// Replaces the running program's file with the newest release. The download
// is checked against the manifest's digest when one is listed, and always
// run with --version first: it must name the manifest's label. The running
// process keeps the old code.
base::Result<void> UpdateNow(const std::string& version, const std::string& build, const std::string& urlOverride,
                             const output::Console& io);

// How long the downloaded program may take to answer --version before it
// replaces the running one.
inline constexpr std::chrono::seconds kVersionRunTimeout{20};
// A temporary download older than this belongs to no running update.
inline constexpr std::chrono::minutes kStaleDownloadAge{10};

using RenameFn = std::function<base::Result<void>(const std::string& from, const std::string& to)>;

// The file operations that put a download in place of the program, handed in
// so that a test can follow every step.
struct FileOps {
  RenameFn rename;  // replaces a file at to
  // A second name for the file existing; fails when name exists.
  std::function<base::Result<void>(const std::string& existing, const std::string& name)> link;
  std::function<void(const std::string& path)> remove;  // what cannot be removed stays
};
FileOps systemFileOps();

// Whether a rename may replace the file of a running program (POSIX) or can
// only move it away (Windows).
enum class RunningFile { replaceable, movableOnly };
#ifdef _WIN32
inline constexpr RunningFile kRunningFile = RunningFile::movableOnly;
#else
inline constexpr RunningFile kRunningFile = RunningFile::replaceable;
#endif

// Puts fresh in place of target, keeping the old file as target.old until
// the new one is there. Where the running file can be replaced, the old one
// gets its second name by a link and one rename puts the new one in its
// place, so the path names a whole program at every moment.
base::Result<void> replaceProgram(const std::string& fresh, const std::string& target, RunningFile running,
                                  const FileOps& ops);

using CheckFn = std::function<base::Result<void>(const std::string& path)>;

// Runs check on the download (its version run), then replaceProgram, with the
// program's signals held throughout: no signal lands between two steps, and a
// child of the check is ended rather than left behind. Once the download is
// in place (and installed has run) or gone, a signal that came meanwhile ends
// the program; one that came before the replacement means no update.
base::Result<void> installHeld(net::Downloaded fresh, const std::string& target, RunningFile running,
                               const FileOps& ops, const CheckFn& check, const std::function<void()>& installed);

// What UpdateNow takes from the system, spelled out so the update can be run
// against a copy of the program.
struct UpdateOptions {
  std::string target;       // the file to replace; empty: the running program, symbolic links resolved
  std::string platformKey;  // empty: this build's
  std::string releaseBase;  // VELK_CLI_RELEASE_BASE_URL
  DownloadLimits limits{};
  RenameFn rename;  // empty: the system's rename
  std::chrono::milliseconds versionTimeout = kVersionRunTimeout;
};

base::Result<void> updateWith(const std::string& version, const std::string& build, const std::string& urlOverride,
                              const UpdateOptions& opts, const output::Console& io);

}  // namespace velk::cliupdate
