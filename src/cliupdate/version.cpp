/*
 * Decides whether a fetched manifest offers something newer than the running program. Check
 * fetches the manifest and hands it to Compare, which turns both sides into labels of the form
 * version-build and splits them again at the dash. Build numbers settle a tie between equal
 * versions; otherwise the dotted versions are compared number by number.
 */
#include "cliupdate/version.h"

#include <charconv>

#include "base/quote.h"
#include "base/strings.h"

namespace velk::cliupdate {
namespace {

// A whole string of decimal digits with an optional sign, as a 64-bit value.
std::optional<long long> parseInt(std::string_view s) {
  // from_chars accepts a minus but no plus, so one leading plus is dropped. "+-5" keeps its plus
  // and is refused rather than read as -5.
  if (s.starts_with('+') && !s.starts_with("+-")) s.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters, as in "12a", and values beyond 64 bits give no number.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

struct SplitLabel {
  std::string version;
  std::optional<std::string> build;
};

SplitLabel splitLabel(const std::string& label) {
  // Only the first dash splits: "1.2.0-rc-3" becomes version "1.2.0" and build "rc-3", which is
  // not a number.
  auto dash = label.find('-');
  if (dash == std::string::npos) return {label, std::nullopt};
  return {label.substr(0, dash), label.substr(dash + 1)};
}

}  // namespace

std::string CurrentVersion::Label() const {
  std::string v(base::trimSpace(Version));
  std::string b(base::trimSpace(Build));
  if (v.empty()) return "";
  if (b.empty() || b == "0") return v;
  return fmt::format("{}-{}", v, b);
}

std::string Manifest::Label() const {
  if (!VersionLabel.empty()) return VersionLabel;
  if (Build < 1) return Version;
  return fmt::format("{}-{}", Version, Build);
}

std::array<long long, 3> parseSemver(const std::string& s) {
  std::array<long long, 3> out{};
  auto pieces = base::split(s, '.');
  for (std::size_t i = 0; i < out.size() && i < pieces.size(); ++i) {
    // Missing or non-numeric pieces count as 0, so "1.2" gives {1, 2, 0}, and pieces after the
    // third are ignored.
    out[i] = parseInt(pieces[i]).value_or(0);
  }
  return out;
}

bool semverLess(const std::string& a, const std::string& b) {
  auto x = parseSemver(a);
  auto y = parseSemver(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) return x[i] < y[i];
  }
  return false;
}

base::Result<bool> Compare(const std::string& version, const std::string& build, const Manifest& m) {
  std::string cur = CurrentVersion{version, build}.Label();
  std::string latest = m.Label();
  if (cur.empty() || latest.empty()) {
    return base::fail("cannot compare versions (current={} latest={})", base::quote(cur), base::quote(latest));
  }
  if (cur == latest) return false;
  SplitLabel c = splitLabel(cur);
  SplitLabel l = splitLabel(latest);
  if (c.build && l.build) {
    auto cb = parseInt(*c.build);
    auto lb = parseInt(*l.build);
    if (cb && lb) {
      // From 1.2.0-7 to 1.2.0-9 the build decides; from 1.2.0-9 to 1.3.0-1 the version does,
      // whatever the builds.
      if (c.version == l.version) return *lb > *cb;
      return semverLess(c.version, l.version);
    }
  }
  return true;
}

std::expected<CheckResult, CheckError> Check(const std::string& version, const std::string& build,
                                             const std::string& urlOverride) {
  auto m = FetchManifest(urlOverride);
  if (!m) return std::unexpected(CheckError{m.error(), std::nullopt});
  auto newer = Compare(version, build, *m);
  if (!newer) return std::unexpected(CheckError{newer.error(), *m});
  return CheckResult{*m, *newer};
}

}  // namespace velk::cliupdate
