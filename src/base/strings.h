#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velk::base {

std::string toLower(std::string_view s);
std::string_view trimSpace(std::string_view s);
// trimSpace as an owned string.
inline std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}
// Removes every trailing carriage return and line feed, nothing else.
std::string_view trimLineEnds(std::string_view s);
std::string_view trimRightSpace(std::string_view s);
std::vector<std::string> splitLines(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
// The runs of characters between ASCII white space (Go's strings.Fields).
std::vector<std::string_view> fields(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool equalFold(std::string_view a, std::string_view b);
// The text with its first letter lower-cased, as the messages here begin.
std::string lowerFirst(std::string s);

// The network and login messages write a time as "30 s", the messages about a
// child's time limit as "30s"; each keeps the form its users already read.
enum class DurationStyle { spaced, compact };
// "30 s" or "30s", or "250 ms" or "250ms" for a time that is not whole seconds.
std::string durationText(std::chrono::milliseconds d, DurationStyle style);

}  // namespace velk::base
