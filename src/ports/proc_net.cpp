/*
 * Turns text about sockets and processes into inode numbers, PIDs and printable lines, doing no
 * I/O itself. A listening port becomes PIDs in two steps: the socket table yields inodes, and
 * these are matched against a list of which process holds which socket. PIDs are compared as
 * numbers but leave as strings, because one result may be a placeholder for an owner that could
 * not be found. Malformed input is skipped or yields an empty result, never an error.
 */
#include <algorithm>
#include <charconv>
#include <set>

#include "base/quote.h"
#include "base/strings.h"
#include "ports/ports_internal.h"

namespace velk::ports {
namespace {

using base::fields;

// The whole of s must be one number: empty text, trailing characters as in "12x" and values too
// large for T all give nullopt.
template <typename T>
std::optional<T> parseNumber(std::string_view s, int base) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Columns of /proc/net/tcp: sl, local_address, rem_address, st, tx:rx queue,
// tr:when, retrnsmt, uid, timeout, inode, ...
constexpr size_t kLocalAddress = 1;
constexpr size_t kState = 3;
// The highest column read here, so the size check against it covers the other two as well.
constexpr size_t kInode = 9;
constexpr std::string_view kListen = "0A";

}  // namespace

std::vector<unsigned long long> parseProcNetListeningInodes(std::string_view text, int port) {
  std::vector<unsigned long long> inodes;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;

    auto f = fields(line);
    // The table's heading also drops out here, since its fourth word is "st".
    if (f.size() <= kInode || f[kState] != kListen) continue;
    std::string_view local = f[kLocalAddress];
    size_t colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    // The port is hexadecimal: "0100007F:1F90" gives 0x1F90, which is 8080.
    auto localPort = parseNumber<unsigned>(local.substr(colon + 1), 16);
    if (!localPort || *localPort != static_cast<unsigned>(port)) continue;
    auto inode = parseNumber<unsigned long long>(f[kInode], 10);
    if (!inode) continue;
    inodes.push_back(*inode);
  }
  return inodes;
}

std::optional<unsigned long long> parseSocketLinkInode(std::string_view target) {
  constexpr std::string_view prefix = "socket:[";
  if (!target.starts_with(prefix) || !target.ends_with(']')) return std::nullopt;
  return parseNumber<unsigned long long>(target.substr(prefix.size(), target.size() - prefix.size() - 1), 10);
}

std::vector<std::string> listeningOwnerIDs(const std::vector<unsigned long long>& inodes,
                                           const std::vector<SocketOwner>& owners) {
  // The set drops repeats, so a process listening on several sockets is named once.
  std::set<long> pids;
  bool unseen = false;
  for (auto inode : inodes) {
    bool seen = false;
    for (const auto& o : owners) {
      if (o.inode != inode) continue;
      pids.insert(o.pid);
      seen = true;
    }
    // One placeholder goes last however many inodes lack an owner: inodes 10 and 11 with only 10
    // held by PID 42 give "42", then kUnseenOwner.
    if (!seen) unseen = true;
  }
  std::vector<std::string> out;
  for (long pid : pids) out.push_back(std::to_string(pid));
  if (unseen) out.emplace_back(kUnseenOwner);
  return out;
}

std::vector<std::string> parsePIDLines(std::string_view text) {
  std::set<long> pids;
  for (const auto& line : base::splitLines(text)) {
    if (auto pid = parsePID(base::trimSpace(line))) pids.insert(*pid);
  }
  std::vector<std::string> out;
  for (long pid : pids) out.push_back(std::to_string(pid));
  return out;
}

std::optional<long> parsePID(std::string_view s) {
  // std::from_chars would accept "-5". Zero and negative values must not pass, because kill()
  // takes them as process groups rather than one process.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  auto v = parseNumber<long>(s, 10);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

std::string commandLineFromProc(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  // The trailing NULs are gone by now, so "ls\0-l\0" becomes "ls -l" with no space at the end.
  std::string out(raw);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

char procStatState(std::string_view stat) {
  // The name in parentheses may itself hold spaces and ")", so the last ")" counts: "42 (a) b) S
  // 1" gives 'S'. Without one the result is 0.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return 0;
  size_t i = close + 1;
  while (i < stat.size() && stat[i] == ' ') ++i;
  return i < stat.size() ? stat[i] : 0;
}

std::string describeLine(const std::string& pid, const std::optional<std::string>& commandLine) {
  if (pid == kUnseenOwner) return "PID " + pid + ": a process of another user (not visible)";
  if (!commandLine) return "PID " + pid;
  // Any process may put line feeds and escape sequences in its arguments;
  // the line stays one line and cannot drive the terminal.
  return "PID " + pid + ": " + base::escapeControls(*commandLine);
}

}  // namespace velk::ports
