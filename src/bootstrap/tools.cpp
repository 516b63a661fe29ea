/*
 * Reads a project's .tool-versions file and hands its name and version pairs to the platform's own
 * step. EnsureToolVersions looks for the file, parseToolVersions reads it and adds the path to any
 * error, and parseToolVersionsText works on the text alone. A missing file or one without entries
 * counts as success, while a read or parse error returns before the platform step.
 */
#include "bootstrap/tools.h"

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "output/console.h"

namespace velk::bootstrap {
namespace {

// The longest line the reader accepts, as for every line-oriented file.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

base::Result<std::vector<ToolVersion>> parseToolVersionsText(std::string_view text) {
  std::vector<ToolVersion> entries;
  size_t start = 0;
  int lineNo = 0;
  while (start < text.size()) {
    ++lineNo;
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Moved on before the checks below, so that each continue still advances the loop.
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.size() > kMaxLine) return base::fail("line {} is longer than 64 KiB", lineNo);
    line = base::trimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    auto f = base::fields(line);
    // A name without a version is skipped without an error, and words after the second are
    // ignored: "node 20.1 18.2" gives node with 20.1.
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

base::Result<void> EnsureToolVersions(const std::string& root) {
  std::string path = base::joinPath({root, ".tool-versions"});
  if (!base::fileExists(path)) {
    output::Warn("No .tool-versions found, skipping tool bootstrap");
    return base::ok();
  }
  auto entries = parseToolVersions(path);
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) return base::ok();
  output::Info("Ensuring tool versions from .tool-versions...");
  return ensureToolVersionsPlatform(root, *entries);
}

}  // namespace velk::bootstrap
