#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "output/console.h"

namespace velk::cliupdate {

inline constexpr std::chrono::hours kCheckInterval{1};
// How long the first background fetch of a process waits before it starts.
inline constexpr std::chrono::milliseconds kFirstFetchDelay{50};

using SysSeconds = std::chrono::sys_seconds;

// Starts the hourly background update check, once per process, unless
// VELK_CLI_DISABLE_AUTO_UPDATE turns it off. Never waited for: the process
// ends when its command does. The notice goes to io, which the task keeps a
// copy of: its writers must stay usable for the rest of the process.
void MaybeScheduleBackgroundCheck(const std::string& version, const std::string& build, const output::Console& io);

// Exactly "1" turns the background check off.
bool autoUpdateDisabled(const std::optional<std::string>& value);

// What a background check needs from the environment, read on the main
// thread when the check is scheduled.
struct CheckSettings {
  base::Result<std::string> statePath = base::fail("no state path");
  std::string manifestURL;  // VELK_CLI_VERSION_URL
};

// Loads the state and, when the last check is at least an hour old (or
// unknown), saves `now` as the new state. True when a check is due.
bool claimCheck(const CheckSettings& settings, SysSeconds now);

// firstClaimed: the caller has already claimed the first check, which then
// runs at once without looking at the state again.
void backgroundCheckLoop(const std::string& version, const std::string& build, const CheckSettings& settings,
                         bool firstClaimed, const output::Console& io);
void runBackgroundCheck(const std::string& version, const std::string& build, const CheckSettings& settings,
                        SysSeconds now, const output::Console& io);

base::Result<std::string> statePath();
base::Result<SysSeconds> loadCheckState(const std::string& path);
base::Result<void> saveCheckState(const std::string& path, SysSeconds t);

// RFC 3339 with seconds and a numeric offset (Z for UTC), as stored.
std::string formatStateTime(SysSeconds t, std::chrono::seconds utcOffset);
std::optional<SysSeconds> parseStateTime(std::string_view text);
// The local zone's offset from UTC at t.
std::chrono::seconds localUTCOffset(SysSeconds t);

}  // namespace velk::cliupdate
