/*
 * Splits, trims, joins and compares strings byte by byte, with ASCII rules for case and white
 * space, so the locale has no influence and the bytes of a multi-byte UTF-8 character pass through
 * unchanged. Functions that return a string_view point into the caller's buffer, which must
 * outlive the result, while those that return std::string own their text. No state is kept between
 * calls.
 */
#include "base/strings.h"

#include <algorithm>

namespace velk::base {
namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string toLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return trimRightSpace(s);
}

std::string_view trimRightSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimLineEnds(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    // The text after the last separator is added even when it is empty, so there is one entry more
    // than there are separators: "a,,b," gives "a", "", "b", "", and empty text gives one empty
    // string.
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Stopping at the end of the text means a final line feed adds no empty line: "a\r\n\nb\n" gives
  // "a", "", "b", and empty text gives no lines.
  while (start < s.size()) {
    size_t pos = s.find('\n', start);
    size_t end = pos == std::string_view::npos ? s.size() : pos;
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::vector<std::string_view> fields(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    // Trailing white space brings start to the end of the text, and that empty run must not become
    // a field.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = lower(s[0]);
  return s;
}

std::string durationText(std::chrono::milliseconds d, DurationStyle style) {
  // 30000 gives "30s" in compact style and 1500 gives "1500ms"; zero counts as whole and gives
  // "0s".
  const bool whole = d.count() % 1000 == 0;
  std::string text = std::to_string(whole ? d.count() / 1000 : d.count());
  if (style == DurationStyle::spaced) text += ' ';
  return text + (whole ? "s" : "ms");
}

}  // namespace velk::base
