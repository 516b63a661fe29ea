/*
 * Reads the tools pinned in .tool-versions and hands them to the platform's bootstrap; the
 * platform branches supply ensureToolVersionsPlatform. It also builds the PATH value that puts
 * chosen directories first, as pure text work that touches no environment.
 */
#include "tools/tools.h"

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "output/console.h"

namespace velk::tools {
namespace {

// The longest line the reader accepts, as for every line-oriented file.
constexpr size_t kMaxToolVersionsLine = 64 * 1024;

// Stops at one character, so the root "/" stays itself instead of becoming empty.
std::string_view withoutTrailingSlashes(std::string_view dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  return dir;
}

}  // namespace

// With front {/s/shims} and the path /usr/bin:/s/shims/:/bin the result is /s/shims:/usr/bin:/bin.
// Directories repeated within front are added once, in their first spelling; repeats among the
// other PATH entries stay.
std::string pathWithDirsInFront(std::string_view path, const std::vector<std::string>& front, char separator) {
  auto isFront = [&front](std::string_view entry) {
    for (const auto& dir : front)
      if (withoutTrailingSlashes(entry) == withoutTrailingSlashes(dir)) return true;
    return false;
  };
  std::vector<std::string> parts;
  for (const auto& dir : front) {
    bool seen = false;
    for (const auto& p : parts) seen = seen || withoutTrailingSlashes(p) == withoutTrailingSlashes(dir);
    if (!seen) parts.push_back(dir);
  }
  // An empty PATH adds no entry, so the result does not end in a separator.
  if (!path.empty()) {
    for (const auto& entry : base::split(path, separator))
      if (!isFront(entry)) parts.push_back(entry);
  }
  return base::join(parts, std::string(1, separator));
}

base::Result<std::vector<ToolVersion>> parseToolVersionsText(std::string_view text) {
  std::vector<ToolVersion> entries;
  size_t start = 0;
  int lineNo = 0;
  while (start < text.size()) {
    // Blank and comment lines count too, so the number in the error matches what an editor shows.
    ++lineNo;
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    // Measured before trimming, so an overlong comment or a run of spaces also fails the whole
    // parse.
    if (line.size() > kMaxToolVersionsLine) return base::fail("line {} is longer than 64 KiB", lineNo);
    line = base::trimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    auto f = base::fields(line);
    // A name without a version is skipped. Of several versions only the first is kept: "nodejs
    // 20.1.0 18.0.0" pins 20.1.0.
    if (f.size() < 2) continue;
    entries.push_back({std::string(f[0]), std::string(f[1])});
  }
  return entries;
}

base::Result<std::vector<ToolVersion>> parseToolVersions(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) return std::unexpected(base::wrap(text.error(), "open {}", path));
  auto entries = parseToolVersionsText(*text);
  if (!entries) return std::unexpected(base::wrap(entries.error(), "read {}", path));
  return entries;
}

base::Result<void> EnsureToolVersions(const std::string& root, const output::Console& io,
                                      const executil::Runner& runner) {
  std::string path = base::joinPath({root, ".tool-versions"});
  if (!base::fileExists(path)) {
    io.warn("No .tool-versions found, skipping tool bootstrap");
    return base::ok();
  }
  auto entries = parseToolVersions(path);
  // A file that cannot be read or parsed stops here, before any version manager has been started.
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) return base::ok();
  io.info("Ensuring tool versions from .tool-versions...");
  return ensureToolVersionsPlatform(root, *entries, io, runner);
}

}  // namespace velk::tools
