/*
 * Builds, checks and takes apart the URLs and form bodies of the login, and formats its
 * timestamps. buildAuthorizeURL ties most of it together: it splits the provider's URL, lets
 * isBrowserURL judge the part before the query, decodes the old query with parseQuery and writes
 * the merged one with encodeForm. Decoding and encoding mirror each other, with "+" for a space in
 * queries, whereas pathEscape follows the different rules of a path. The functions share no state.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "login/internal.h"

namespace velk::login {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The unreserved characters of RFC 3986, which never need escaping.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Returns -1 for anything but a hex digit, which callers use to detect a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte is unsigned, so both halves index within 0 to 15: "/" is 0x2F and becomes "%2F".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0xf];
}

// Name/value pairs of a query in document order; pairs that cannot be
// decoded are left out, as a browser-facing URL parser does.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // The rest is advanced before the pair is examined, so each "continue" below still makes
    // progress and the loop ends.
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // A pair containing a raw ";" is dropped whole and not split there; empty pairs, as in
    // "a=1&&b=2", are skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" separates: "a=b=c" gives "a" the value "b=c". A name without "=" gets an
    // empty value.
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    bool okKey = true;
    bool okValue = true;
    std::string k = queryUnescapeOr(key, okKey);
    std::string v = queryUnescapeOr(value, okValue);
    // One bad escape costs only its own pair: "a=1&b=%zz&c=3" still yields a and c.
    if (!okKey || !okValue) continue;
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Bytes from 0x80 up let a host written in UTF-8 through, and "%" an escaped one; the escapes
// themselves are not checked here.
bool isHostChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%' || c >= 0x80;
}

bool isDigits(std::string_view s) {
  // True for an empty string too, so "host:" with no port number is accepted.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "host", "host:port", "[v6]" or "[v6]:port", after any "user@".
bool isAuthority(std::string_view authority) {
  // The last "@" counts, so what is checked is the real host even if the user part contains an "@"
  // itself.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    // In "[]" the closing bracket is at index 1, so requiring at least 2 rules out an empty
    // address.
    if (close == std::string_view::npos || close < 2) return false;
    std::string_view v6 = authority.substr(1, close - 1);
    bool v6ok = std::all_of(v6.begin(), v6.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
    if (!v6ok) return false;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    return after.empty() || isDigits(after.substr(1));
  }
  // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves ":1" as the
  // port, which is not all digits.
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!isDigits(port)) return false;
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return isHostChar(c); });
}

}  // namespace

bool isBrowserURL(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = url.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) return false;
  std::string lower = base::toLower(scheme);
  if (lower != "http" && lower != "https") return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  return isAuthority(rest.substr(0, rest.find_first_of("/?#")));
}

// A string of nothing but slashes becomes empty.
std::string trimTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// Works byte by byte, so each byte of a UTF-8 character is escaped on its own. "a b&c" becomes
// "a+b%26c".
std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Reverses queryEscape: "a%2Fb+c" gives "a/b c". The flag in ok is always set, and on a bad escape
// the result is empty, so callers must check ok to tell that from an empty value.
std::string queryUnescapeOr(std::string_view s, bool& ok) {
  std::string out;
  out.reserve(s.size());
  ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the string; "%2" at the end counts as broken.
      int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        ok = false;
        return {};
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A space becomes "%20" here, since "+" stands for itself in a path and is kept: "a/b c" gives
// "a%2Fb%20c".
std::string pathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// The multimap supplies the order: sorted by name, with equal names in the order they were
// inserted.
std::string encodeForm(const std::multimap<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
    out += queryEscape(k);
    out += '=';
    out += queryEscape(v);
  }
  return out;
}

std::map<std::string, std::string> firstQueryValues(std::string_view rawQuery) {
  std::map<std::string, std::string> out;
  // emplace does not overwrite, so the first value wins: "code=1&code=2" gives 1.
  for (auto& [k, v] : parseQuery(rawQuery)) out.emplace(std::move(k), std::move(v));
  return out;
}

// With state=S among the parameters, the query "b=2&state=x&a=1" becomes "a=1&b=2&state=S".
base::Result<std::string> buildAuthorizeURL(const std::string& authorizeURL,
                                            const std::map<std::string, std::string>& params) {
  for (unsigned char c : authorizeURL) {
    if (c < 0x20 || c == 0x7f)
      return base::fail("parse {}: invalid control character in URL", base::quote(authorizeURL));
  }
  if (!authorizeURL.empty() && authorizeURL.front() == ':') {
    return base::fail("parse {}: missing protocol scheme", base::quote(authorizeURL));
  }
  std::string_view rest = authorizeURL;
  std::string fragment;
  // The fragment is cut off first, since a "?" after "#" does not start a query. It keeps its "#"
  // and goes back on at the end.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  std::string_view rawQuery;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // Only the part before the query is checked here; parseQuery deals with bad escapes in the query
  // by dropping the pair.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') continue;
    if (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0) {
      return base::fail("parse {}: invalid URL escape {}", base::quote(authorizeURL),
                        base::quote(rest.substr(i, std::min<size_t>(3, rest.size() - i))));
    }
  }

  // The URL becomes a program's argument; anything but a web address (a
  // flag, a local file, a script) has no business there.
  if (!isBrowserURL(rest)) {
    return base::fail("authorizeUrl {} is not an absolute http or https URL", base::quote(authorizeURL));
  }

  std::multimap<std::string, std::string> values;
  for (auto& [k, v] : parseQuery(rawQuery)) {
    // The login's own parameters win: were an old "state" or "redirect_uri" kept, the name would
    // appear twice. Other repeated names all survive.
    if (!params.count(k)) values.emplace(std::move(k), std::move(v));
  }
  for (const auto& [k, v] : params) values.emplace(k, v);
  return std::string(rest) + "?" + encodeForm(values) + fragment;
}

// Shifts the time by the offset and then reads it as if it were UTC, which gives the local clock:
// t = 0 with 3600 is "1970-01-01T01:00:00+01:00".
std::string formatRFC3339(std::time_t t, long utcOffsetSeconds) {
  using namespace std::chrono;
  auto local = sys_seconds{seconds{t + utcOffsetSeconds}};
  // floor rounds towards the past, so the time of day stays positive even before 1970.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  std::string zone = "Z";
  if (utcOffsetSeconds != 0) {
    // The sign is written separately, so the division works on the absolute value: -12600 gives 3
    // and 30, hence "-03:30".
    long off = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
    zone = fmt::format("{}{:02}:{:02}", utcOffsetSeconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), zone);
}

}  // namespace velk::login
