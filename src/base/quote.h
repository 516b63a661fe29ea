#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::base {

// Double-quoted form with the escapes of Go's strconv.Quote (the system's %q).
std::string quote(std::string_view s);

// Single-quoted rune literal of one byte, as Go's %q prints a byte.
std::string quoteRune(char32_t r);

// Go's %#q: back-quoted when the text can be, double-quoted otherwise.
std::string backquote(std::string_view s);

// Go's %#q of a list of strings: [`a` `b`].
std::string backquoteList(const std::vector<std::string>& words);

}  // namespace velk::base
