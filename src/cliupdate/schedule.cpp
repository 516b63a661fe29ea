#include "cliupdate/schedule.h"

#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/quote.h"
#include "cliupdate/internal.h"
#include "cliupdate/managed.h"
#include "cliupdate/version.h"
#include "output/console.h"
#include "platform/dirs.h"
#include "platform/env.h"

namespace velk::cliupdate {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The number made of the n decimal digits at pos, if they are all digits.
std::optional<int> digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (char c : s.substr(pos, n)) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool charAt(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

// "Z", or "+hh:mm" / "-hh:mm", ending the text.
std::optional<seconds> parseOffset(std::string_view zone) {
  if (zone == "Z") return seconds{0};
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  auto h = digitsAt(zone, 1, 2);
  auto m = digitsAt(zone, 4, 2);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  seconds off = hours{*h} + minutes{*m};
  return zone[0] == '-' ? -off : off;
}

SysSeconds nowSeconds() { return std::chrono::floor<seconds>(std::chrono::system_clock::now()); }

// Fetches the manifest and prints the notice when a newer release is out;
// the check state has been taken care of.
void fetchAndNotify(const std::string& version, const std::string& build, const CheckSettings& settings,
                    const output::Console& io) {
  auto checked = Check(version, build, settings.manifestURL);
  if (!checked || !checked->newer) return;
  // A managed install is upgraded by its manager, never by update-now.
  std::string command = "velk cli-update update-now";
  if (auto self = runningProgram())
    if (auto manager = packageManagerOf(*self)) command = base::escapeControls(manager->command);
  io.info("A new velk CLI release is available ({}, current {}). Run: {}",
          base::escapeControls(checked->manifest.Label()), CurrentVersion{version, build}.Label(), command);
}

// Nothing may escape the background task: it would end the whole process.
template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

bool autoUpdateDisabled(const std::optional<std::string>& value) { return value && *value == "1"; }

std::string formatStateTime(SysSeconds t, seconds utcOffset) {
  auto local = t + utcOffset;
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (utcOffset == seconds{0}) return out + "Z";
  auto off = std::chrono::abs(utcOffset);
  return out + fmt::format("{}{:02}:{:02}", utcOffset < seconds{0} ? '-' : '+', std::chrono::floor<hours>(off).count(),
                           (std::chrono::floor<minutes>(off) % hours{1}).count());
}

std::optional<SysSeconds> parseStateTime(std::string_view s) {
  auto year = digitsAt(s, 0, 4);
  auto month = digitsAt(s, 5, 2);
  auto day = digitsAt(s, 8, 2);
  auto hour = digitsAt(s, 11, 2);
  auto minute = digitsAt(s, 14, 2);
  auto second = digitsAt(s, 17, 2);
  bool separators =
      charAt(s, 4, '-') && charAt(s, 7, '-') && charAt(s, 10, 'T') && charAt(s, 13, ':') && charAt(s, 16, ':');
  if (!year || !month || !day || !hour || !minute || !second || !separators) return std::nullopt;
  std::size_t pos = 19;
  // A fraction of a second is accepted and dropped.
  if (charAt(s, pos, '.') || charAt(s, pos, ',')) {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  auto offset = parseOffset(s.substr(std::min(pos, s.size())));
  std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                  std::chrono::day{static_cast<unsigned>(*day)}};
  if (!offset || !ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return SysSeconds{std::chrono::sys_days{ymd}} + hours{*hour} + minutes{*minute} + seconds{*second} - *offset;
}

seconds localUTCOffset(SysSeconds t) {
  std::tm tm = detail::localTime(std::chrono::system_clock::to_time_t(t));
  std::chrono::year_month_day ymd{std::chrono::year{tm.tm_year + 1900},
                                  std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                  std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  SysSeconds asUTC =
      SysSeconds{std::chrono::sys_days{ymd}} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
  return asUTC - t;
}

base::Result<std::string> statePath() {
  auto cache = platform::UserCacheDir();
  if (!cache) return base::fail(cache.error());
  return base::joinPath({*cache, "velk", "update-check.state"});
}

base::Result<SysSeconds> loadCheckState(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) return base::fail(text.error());
  auto t = parseStateTime(*text);
  if (!t) return base::fail("parse update-check state {}", path);
  return *t;
}

base::Result<void> saveCheckState(const std::string& path, SysSeconds t) {
  if (auto r = base::makeDirs(base::dirName(path), 0755); !r) return r;
  // Written beside and renamed, so another process never reads half a time.
  return base::writeFileAtomic(path, formatStateTime(t, localUTCOffset(t)), 0644);
}

bool claimCheck(const CheckSettings& settings, SysSeconds now) {
  if (!settings.statePath) return true;
  auto last = loadCheckState(*settings.statePath);
  if (last && now - *last < kCheckInterval) return false;
  // Saved before the fetch: a check cut short by the end of the process
  // still counts.
  (void)saveCheckState(*settings.statePath, now);
  return true;
}

void runBackgroundCheck(const std::string& version, const std::string& build, const CheckSettings& settings,
                        SysSeconds now, const output::Console& io) {
  if (claimCheck(settings, now)) fetchAndNotify(version, build, settings, io);
}

void backgroundCheckLoop(const std::string& version, const std::string& build, const CheckSettings& settings,
                         bool firstClaimed, const output::Console& io) {
  detail::lowerThreadPriority();
  if (firstClaimed) {
    // Loading the HTTP library costs about as much CPU as a whole short
    // command, and on a small machine it competes with it; a command that
    // ends within this pause drops the check it has already claimed.
    std::this_thread::sleep_for(kFirstFetchDelay);
    guarded([&] { fetchAndNotify(version, build, settings, io); });
  }
  auto next = std::chrono::steady_clock::now() + kCheckInterval;
  for (;;) {
    std::this_thread::sleep_until(next);
    guarded([&] { runBackgroundCheck(version, build, settings, nowSeconds(), io); });
    next += kCheckInterval;
    // A check that overran the period is followed by the next one at once.
    next = std::max(next, std::chrono::steady_clock::now());
  }
}

void MaybeScheduleBackgroundCheck(const std::string& version, const std::string& build, const output::Console& io) {
  if (autoUpdateDisabled(platform::GetEnv("VELK_CLI_DISABLE_AUTO_UPDATE"))) return;
  static std::once_flag once;
  std::call_once(once, [&] {
    CheckSettings settings{statePath(), platform::GetEnvOr("VELK_CLI_VERSION_URL")};
    // The state is written here, on the command's own thread, so that a
    // short command ending before the background task gets going still
    // counts as a check and the next command does not start another.
    bool claimed = false;
    guarded([&] { claimed = claimCheck(settings, nowSeconds()); });
    try {
      std::thread(backgroundCheckLoop, version, build, std::move(settings), claimed, io).detach();
    } catch (const std::system_error&) {
      // No thread, no check: the command itself is what matters.
    }
  });
}

}  // namespace velk::cliupdate
