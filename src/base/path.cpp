/*
 * Handles paths as text under a chosen system's rules, and touches the disk only to resolve links.
 * The lexical functions first split off a Windows volume with volumeLength, whose result is 0, 2
 * for a drive or more for a share, and callers tell the kinds apart by that number. Joining and
 * taking a parent both finish in cleanPath, so their results share one normal form.
 */
#include "base/path.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace velk::base {
namespace {

bool isSep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

char sepOf(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

// Length of a Windows volume prefix ("C:" or "\\server\share").
size_t volumeLength(std::string_view p, PathStyle style) {
  if (style != PathStyle::windows) return 0;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  // A share counts only with both names present: "\\srv\data\x" gives 10, while "\\srv" gives 0
  // and is treated as an ordinary rooted path.
  if (p.size() >= 5 && isSep(p[0], style) && isSep(p[1], style) && !isSep(p[2], style)) {
    size_t n = 3;
    while (n < p.size() && !isSep(p[n], style)) ++n;
    if (n < p.size()) {
      ++n;
      if (n < p.size() && !isSep(p[n], style)) {
        while (n < p.size() && !isSep(p[n], style)) ++n;
        return n;
      }
    }
  }
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path, PathStyle style) {
  const char sep = sepOf(style);
  size_t vol = volumeLength(path, style);
  std::string volume(path.substr(0, vol));
  if (style == PathStyle::windows)
    for (auto& c : volume)
      if (c == '/') c = '\\';
  std::string_view rest = path.substr(vol);
  // A bare share stays as it is, but a bare drive means its current directory, so "C:" becomes
  // "C:." and an empty path ".".
  if (rest.empty()) return vol > 0 && volume.size() > 2 ? volume : (volume.empty() ? "." : volume + ".");
  bool rooted = isSep(rest.front(), style);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i], style)) ++i;
    size_t start = i;
    while (i < rest.size() && !isSep(rest[i], style)) ++i;
    std::string_view elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the element before it unless that is itself a kept "..": "a/../../b" gives
      // "../b". At a root there is nothing above, so "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = volume;
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  // Elements that cancel out after a drive, as in "C:a\..", leave "C:.".
  if (out == volume && !rooted) out += ".";
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts, PathStyle style) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += sepOf(style);
    joined += p;
  }
  if (joined.empty()) return "";
  return cleanPath(joined, style);
}

std::string baseName(std::string_view path, PathStyle style) {
  path = path.substr(volumeLength(path, style));
  while (!path.empty() && isSep(path.back(), style)) path.remove_suffix(1);
  if (path.empty()) return std::string(1, sepOf(style));
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1], style)) --i;
  return std::string(path.substr(i));
}

std::string dirName(std::string_view path, PathStyle style) {
  size_t vol = volumeLength(path, style);
  // The separator stays in dir so that the parent of "/a" is "/" and not ".". A trailing separator
  // counts as ending the path: "a/b/" gives "a/b".
  size_t i = path.size();
  while (i > vol && !isSep(path[i - 1], style)) --i;
  std::string dir(path.substr(0, i));
  return cleanPath(dir.empty() ? "." : dir, style);
}

bool isAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) return !path.empty() && path.front() == '/';
  size_t vol = volumeLength(path, style);
  if (vol > 2) return true;
  // "C:x" depends on the drive's current directory and "\x" on the current drive, so neither is
  // absolute.
  return vol == 2 && path.size() > 2 && isSep(path[2], style);
}

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromFsPath(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace velk::base

namespace velk::base {

std::optional<std::string> realPathOutside(const std::string& path, const std::string& root) {
  std::error_code ec;
  auto real = std::filesystem::canonical(fsPath(path), ec);
  if (ec) return std::nullopt;
  auto realRoot = std::filesystem::canonical(fsPath(root), ec);
  if (ec) return std::nullopt;
  // Compares whole elements, so "/data/ab" is not inside "/data/a". Root itself has no further
  // element and is reported as outside.
  auto [inRoot, inReal] = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
  if (inRoot == realRoot.end() && inReal != real.end()) return std::nullopt;
  return fromFsPath(real);
}

}  // namespace velk::base
